#pragma once

#include <QString>
#include <QStringList>

#include "platform/system_account.h"

// What the one-time set-up installs as root so that one ordinary account can bring one tunnel up and down
// without a password prompt: a root-owned helper that takes only "up", "down" and "revoke", a record
// naming the account and its tunnel file, and a polkit rule that lets exactly this account, in a local and
// active session, run exactly these three helper command lines through pkexec. Nothing the account can
// write is ever run as root, and nothing the account runs ever holds a descriptor of a root-owned file:
// the helper reads the tunnel file with the account's own rights through a pipe, checks its nine lines
// again in its own root-only copy and brings up that copy with the system's wg-quick. "down" takes the
// interface down by name, reading no file; "revoke" takes it down and removes the copy, the rule, the
// record and the helper itself.
struct LinuxTunnelGrantPlaces {
    QString helper = QStringLiteral("/usr/local/libexec/veltrane-appsrv-tunnel");
    QString grant_record = QStringLiteral("/etc/veltrane-appsrv/tunnel-grant");
    QString polkit_rule = QStringLiteral("/etc/polkit-1/rules.d/50-veltrane-appsrv.rules");
    QString system_tunnel_dir = QStringLiteral("/etc/wireguard");
};

// The helper script for the interface; it reads the record at places.grant_record.
QString linux_tunnel_helper_script(const LinuxTunnelGrantPlaces& places, const QString& interface_name);

// The polkit rule that grants the account "helper up", "helper down" and "helper revoke" from a local,
// active session.
QString linux_tunnel_polkit_rule(const LinuxTunnelGrantPlaces& places, const QString& account_name);

// The record the helper and the rights check read: uid, gid and the tunnel file, one per line.
QString linux_tunnel_grant_record(const SystemAccount& account, const QString& tunnel_file);

// Whether the record's text grants this account the tunnel file.
bool linux_tunnel_grant_matches(const QString& record, const SystemAccount& account,
                                const QString& tunnel_file);

// Arguments for pkexec: one /bin/sh run that installs the helper, the record and the rule, and with
// bring_up also brings the tunnel up. Every value reaches the script as a positional parameter, never
// as script text.
QStringList linux_tunnel_setup_arguments(const LinuxTunnelGrantPlaces& places, const QString& interface_name,
                                         const SystemAccount& account, const QString& tunnel_file,
                                         bool bring_up);
