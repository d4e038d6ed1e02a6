#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The tunnel file holds nine lines whose values come from the controller. wg-quick runs hook lines
// (PreUp, PostUp, ...) as root, so a value that brings a line break or any other character outside its
// plain form could add configuration that becomes a command. These checks admit only the plain forms.

enum class TunnelValue {
    Key,                  // WireGuard key: 44 characters of Base64 ending in "="
    Address,              // comma-separated IPv4/IPv6 addresses, each with an optional prefix length
    Endpoint,             // host name, IPv4 address or [IPv6 address], then ":" and a port 1-65535
    AllowedIps,           // comma-separated IPv4/IPv6 prefixes ("10.66.0.0/24")
    PersistentKeepalive,  // whole number of seconds 0-65535
};

// Whether a value has its plain form; the tunnel-file writer refuses the others. Address and AllowedIps
// become the interface's addresses and routes, so their plain form names only other networks and never
// the computer's own traffic: no default route (/0), no prefix shorter than /8, no loopback, link-local,
// multicast or unspecified address (IPv4 0/8, 127/8, 169.254/16, 224/3; IPv6 0::/8, fe80::/10,
// ff00::/8), and no net that reaches over one of them.
bool is_plain_tunnel_value(TunnelValue kind, const QString& value);

// Whether a value has the syntax of its plain form, whatever its addresses reach: a value that has it
// but is not plain would route the computer's own traffic into the tunnel.
bool has_tunnel_value_form(TunnelValue kind, const QString& value);

// The nine line patterns of the tunnel file, in file order, without anchors. They use only the syntax
// that PCRE and POSIX extended regular expressions read alike, so the privileged helper script checks
// the file with exactly these patterns (grep -Ex under LC_ALL=C).
const QStringList& tunnel_file_line_patterns();

// Empty when the content is exactly the nine lines, each ending with "\n", in their plain form;
// otherwise a German sentence that names the first line that is not (never its value, which can be a
// private key).
QString tunnel_file_problem(const QByteArray& content);
