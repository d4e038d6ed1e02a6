#include "vpn/tunnel_config.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <limits>

#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "platform/timestamps.h"

namespace {

using nlohmann::ordered_json;

const QString INCOMPLETE = QStringLiteral("Controller lieferte eine unvollständige WireGuard-Konfiguration.");

[[noreturn]] void refuse(const char* key) {
    throw AppError(QStringLiteral("Controller lieferte eine ungültige WireGuard-Konfiguration: "
                                  "Der Wert für %1 hat keine gültige Form.")
                       .arg(QLatin1String(key)));
}

// Text members as received; anything else (a number, a list) is no text this file can take.
QString text_member(const ordered_json& wg_cfg, const char* key, const QString& fallback = {}) {
    const auto found = wg_cfg.find(key);
    if (found == wg_cfg.end()) {
        return fallback;
    }
    if (!found->is_string()) {
        refuse(key);
    }
    return QString::fromStdString(found->get<std::string>());
}

bool has_control_character(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph || c.category() == QChar::Other_Format) {
            return true;
        }
    }
    return false;
}

bool is_ipv4(const QString& text) {
    static const QRegularExpression form(QStringLiteral(R"(^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    for (int group = 1; group <= 4; ++group) {
        if (match.captured(group).toInt() > 255) {
            return false;
        }
    }
    return true;
}

bool is_ipv6(const QString& text) {
    static const QRegularExpression form(QStringLiteral(R"(^[0-9A-Fa-f:.]+$)"));
    return text.contains(u':') && form.match(text).hasMatch() &&
           QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol;
}

// "10.66.0.5", "10.66.0.5/32", "fd00::5/128"
bool is_prefix(const QString& text, bool prefix_required) {
    const qsizetype slash = text.indexOf(u'/');
    const QString address = slash < 0 ? text : text.left(slash);
    const bool v4 = is_ipv4(address);
    if (!v4 && !is_ipv6(address)) {
        return false;
    }
    if (slash < 0) {
        return !prefix_required;
    }
    static const QRegularExpression digits(QStringLiteral(R"(^\d{1,3}$)"));
    const QString length = text.mid(slash + 1);
    return digits.match(length).hasMatch() && length.toInt() <= (v4 ? 32 : 128);
}

// One or more prefixes, separated by commas with optional blanks.
bool is_prefix_list(const QString& text, bool prefix_required) {
    const QStringList parts = text.split(u',');
    for (const QString& part : parts) {
        if (!is_prefix(part.trimmed(), prefix_required)) {
            return false;
        }
    }
    return true;
}

// "vpn.example.net:51820", "203.0.113.7:51820", "[2001:db8::7]:51820"
bool is_endpoint(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?):(\d{1,5})$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    const QString host = match.captured(1);
    const int port = match.captured(2).toInt();
    if (port < 1 || port > 65535) {
        return false;
    }
    return !host.startsWith(u'[') || is_ipv6(host.mid(1, host.size() - 2));
}

bool is_base64_key(const QString& text) {
    static const QRegularExpression form(QStringLiteral(R"(^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=$)"));
    return form.match(text).hasMatch();
}

// The keepalive as a whole number of seconds: a JSON number (a fraction is cut off) or a text of digits.
int keepalive_member(const ordered_json& wg_cfg) {
    const auto found = wg_cfg.find("persistent_keepalive");
    if (found == wg_cfg.end()) {
        return DEFAULT_PERSISTENT_KEEPALIVE;
    }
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
        throw AppError(QStringLiteral("Controller lieferte eine ungültige WireGuard-Konfiguration: "
                                      "persistent_keepalive ist keine ganze Zahl von 0 bis 65535."));
    }
    return static_cast<int>(seconds);
}

QString read_private_key(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("%1 konnte nicht gelesen werden: %2").arg(path, file.errorString()));
    }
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
    if (address.isEmpty() || server_public_key.isEmpty() || endpoint.isEmpty() || allowed_ips.isEmpty()) {
        throw AppError(INCOMPLETE);
    }
    if (has_control_character(address) || !is_prefix_list(address, false)) {
        refuse("address");
    }
    if (has_control_character(server_public_key) || !is_base64_key(server_public_key)) {
        refuse("server_public_key");
    }
    if (has_control_character(endpoint) || !is_endpoint(endpoint)) {
        refuse("endpoint");
    }
    if (has_control_character(allowed_ips) || !is_prefix_list(allowed_ips, false)) {
        refuse("allowed_ips");
    }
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
    const QString line_end = QString::fromLatin1(kLineEnd);
    write_file_atomically(layout.VPN_TUNNEL_CONF, (lines.join(line_end) + line_end).toUtf8(), true);
    const qsizetype slash = address.indexOf(u'/');
    return slash < 0 ? address : address.left(slash);
}
