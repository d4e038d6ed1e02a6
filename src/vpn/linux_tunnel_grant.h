#pragma once

#include <QString>
#include <QStringList>

#include "platform/system_account.h"

// What the one-time set-up installs as root so that one ordinary account can bring one tunnel up and down
// without a password prompt: a root-owned helper that takes only "up" and "down", a record naming the
// account and its tunnel file, and a polkit rule that lets exactly this account run exactly these two
// helper command lines through pkexec. Nothing the account can write is ever run as root: the helper
// reads the tunnel file with the account's own rights, checks its nine lines again and brings up its own
// root-owned copy with the system's wg-quick.
struct LinuxTunnelGrantPlaces {
    QString helper = QStringLiteral("/usr/local/libexec/veltrane-appsrv-tunnel");
    QString grant_record = QStringLiteral("/etc/veltrane-appsrv/tunnel-grant");
    QString polkit_rule = QStringLiteral("/etc/polkit-1/rules.d/50-veltrane-appsrv.rules");
    QString system_tunnel_dir = QStringLiteral("/etc/wireguard");
};

// The helper script for the interface; it reads the record at places.grant_record.
QString linux_tunnel_helper_script(const LinuxTunnelGrantPlaces& places, const QString& interface_name);

// The polkit rule that grants the account "helper up" and "helper down".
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
