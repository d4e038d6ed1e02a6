/*
 * Turns the controller's JSON answer and the local private key into the tunnel file, and returns
 * the tunnel address without its prefix. Members are read as text, tested for presence, then
 * checked for form and routing, and only then written, so a refused answer leaves the existing
 * file untouched. Each refusal is an AppError with a message for the user.
 */
#include "vpn/tunnel_config.h"

#include <QFile>
#include <QStringList>

#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "platform/timestamps.h"
#include "vpn/tunnel_file_check.h"

namespace {

using nlohmann::ordered_json;

const QString INCOMPLETE = QStringLiteral("Controller lieferte eine unvollständige WireGuard-Konfiguration.");

[[noreturn]] void refuse(const char* key) {
    throw AppError(QStringLiteral("Controller lieferte eine ungültige WireGuard-Konfiguration: "
                                  "Der Wert für %1 hat keine gültige Form.")
                       .arg(QLatin1String(key)));
}

// A value that names the computer's own addresses or the whole internet makes wg-quick route traffic that
// has nothing to do with the overlay into the tunnel, where the controller's side can read or drop it.
[[noreturn]] void refuse_host_routing(const char* key) {
    throw AppError(QStringLiteral("Controller lieferte eine ungültige WireGuard-Konfiguration: "
                                  "Der Wert für %1 würde den eigenen Verkehr dieses Computers in den Tunnel "
                                  "leiten; Standardrouten (/0), Präfixe kürzer als /8 sowie Loopback-, "
                                  "Link-Local-, Multicast- und unspezifizierte Adressen werden nicht "
                                  "übernommen.")
                       .arg(QLatin1String(key)));
}

// Two tests tell the messages apart: a value that is not plain but has the right form is refused
// for its routing, any other for its form. Both refusals throw, so returning means the value was
// accepted.
void check_value(TunnelValue kind, const char* key, const QString& value) {
    if (is_plain_tunnel_value(kind, value)) {
        return;
    }
    if (has_tunnel_value_form(kind, value)) {
        refuse_host_routing(key);
    }
    refuse(key);
}

// Text members as received; anything else (a number, a list) is no text this file can take.
QString text_member(const ordered_json& wg_cfg, const char* key, const QString& fallback = {}) {
    // A missing member gives the fallback, a member of another type is refused. Without a fallback
    // the empty text is caught later as an incomplete configuration.
    const auto found = wg_cfg.find(key);
    if (found == wg_cfg.end()) {
        return fallback;
    }
    if (!found->is_string()) {
        refuse(key);
    }
    return QString::fromStdString(found->get<std::string>());
}

// The keepalive as a whole number of seconds: a JSON number (a fraction is cut off) or a text of digits.
int keepalive_member(const ordered_json& wg_cfg) {
    const auto found = wg_cfg.find("persistent_keepalive");
    if (found == wg_cfg.end()) {
        return DEFAULT_PERSISTENT_KEEPALIVE;
    }
    // Stays at -1 for text that is no whole number and for other JSON types, so the range test
    // below refuses them too. The number 25.9 becomes 25, 65535.5 becomes 65535 and 65536 is
    // refused; the text "25.9" is refused because toLongLong fails on it.
    double seconds = -1;
    if (found->is_number()) {
        seconds = found->get<double>();
    } else if (found->is_string()) {
        bool ok = false;
        const long long parsed = QString::fromStdString(found->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) {
            seconds = static_cast<double>(parsed);
        }
    }
    // WireGuard takes 0 (off) to 65535 seconds.
    if (!(seconds >= 0 && seconds < 65536)) {
        throw AppError(
            QStringLiteral("Controller lieferte eine ungültige WireGuard-Konfiguration: "
                           "persistent_keepalive ist keine ganze Zahl von 0 bis 65535."));
    }
    return static_cast<int>(seconds);
}

QString read_private_key(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("%1 konnte nicht gelesen werden: %2").arg(path, file.errorString()));
    }
    // Trimmed because a line break at the end of the key file would otherwise split the PrivateKey
    // line.
    return QString::fromUtf8(file.readAll()).trimmed();
}

}  // namespace

QString write_vpn_tunnel_config(const AppLayout& layout, const ordered_json& wg_cfg) {
    const QString private_key = read_private_key(layout.VPN_PRIVATE_KEY);
    const QString address = text_member(wg_cfg, "address");
    const QString server_public_key = text_member(wg_cfg, "server_public_key");
    const QString endpoint = text_member(wg_cfg, "endpoint");
    const QString allowed_ips = text_member(wg_cfg, "allowed_ips", layout.VPN_OVERLAY_SUBNET);
    const int keepalive = keepalive_member(wg_cfg);
    // Presence comes before form, so a missing value is reported as incomplete and not as
    // malformed. An allowed_ips sent as empty text also ends here, since the overlay subnet only
    // replaces a missing member.
    if (address.isEmpty() || server_public_key.isEmpty() || endpoint.isEmpty() || allowed_ips.isEmpty()) {
        throw AppError(INCOMPLETE);
    }
    check_value(TunnelValue::Address, "address", address);
    check_value(TunnelValue::Key, "server_public_key", server_public_key);
    check_value(TunnelValue::Endpoint, "endpoint", endpoint);
    check_value(TunnelValue::AllowedIps, "allowed_ips", allowed_ips);
    // Values are joined in unchanged, so the checks above have to come first. These are the nine
    // lines that the tunnel file check expects before the tunnel is brought up; a change here has
    // to be matched there.
    const QStringList lines = {
        QStringLiteral("[Interface]"),
        QStringLiteral("PrivateKey = ") + private_key,
        QStringLiteral("Address = ") + address,
        QString(),
        QStringLiteral("[Peer]"),
        QStringLiteral("PublicKey = ") + server_public_key,
        QStringLiteral("Endpoint = ") + endpoint,
        QStringLiteral("AllowedIPs = ") + allowed_ips,
        QStringLiteral("PersistentKeepalive = ") + QString::number(keepalive),
    };
    const QString line_end = QString::fromLatin1(LINE_END);
    // The added line end closes the last line, as join puts one only between lines.
    write_file_atomically(layout.VPN_TUNNEL_CONF, (lines.join(line_end) + line_end).toUtf8(), true);
    const qsizetype slash = address.indexOf(u'/');
    return slash < 0 ? address : address.left(slash);
}
