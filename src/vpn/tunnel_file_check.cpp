#include "vpn/tunnel_file_check.h"

#include <QRegularExpression>

namespace {

const QString KEY_PATTERN = QStringLiteral("[A-Za-z0-9+/]{43}=");

const QString IPV4_OCTET_PATTERN = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
const QString IPV4_PATTERN =
    IPV4_OCTET_PATTERN + QStringLiteral("(\\.") + IPV4_OCTET_PATTERN + QStringLiteral("){3}");
const QString IPV6_PATTERN = QStringLiteral("[0-9A-Fa-f]{0,4}(:[0-9A-Fa-f]{0,4}){2,7}");
const QString IPV4_PREFIX_PATTERN = QStringLiteral("/(3[0-2]|[12]?[0-9])");
const QString IPV6_PREFIX_PATTERN = QStringLiteral("/(12[0-8]|1[01][0-9]|[1-9]?[0-9])");

const QString ADDRESS_PATTERN =
    QStringLiteral("(%1(%2)?|%3(%4)?)")
        .arg(IPV4_PATTERN, IPV4_PREFIX_PATTERN, IPV6_PATTERN, IPV6_PREFIX_PATTERN);
const QString PREFIX_PATTERN =
    QStringLiteral("(%1%2|%3%4)").arg(IPV4_PATTERN, IPV4_PREFIX_PATTERN, IPV6_PATTERN, IPV6_PREFIX_PATTERN);

const QString LABEL_PATTERN = QStringLiteral("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?");
const QString HOST_PATTERN = QStringLiteral("(%1(\\.%1)*|\\[%2\\])").arg(LABEL_PATTERN, IPV6_PATTERN);
const QString PORT_PATTERN =
    QStringLiteral("([1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])");

QString list_of(const QString& item) {
    return QStringLiteral("%1( *, *%1)*").arg(item);
}

QString value_pattern(TunnelValue kind) {
    switch (kind) {
        case TunnelValue::Key:
            return KEY_PATTERN;
        case TunnelValue::Address:
            return list_of(ADDRESS_PATTERN);
        case TunnelValue::Endpoint:
            return HOST_PATTERN + QStringLiteral(":") + PORT_PATTERN;
        case TunnelValue::AllowedIps:
            return list_of(PREFIX_PATTERN);
        case TunnelValue::PersistentKeepalive:
            return QStringLiteral("(0|%1)").arg(PORT_PATTERN);
    }
    return {};
}

bool matches_whole(const QString& pattern, const QString& text) {
    const QRegularExpression expression(QStringLiteral("\\A(?:%1)\\z").arg(pattern));
    return expression.match(text).hasMatch();
}

}  // namespace

bool is_plain_tunnel_value(TunnelValue kind, const QString& value) {
    return matches_whole(value_pattern(kind), value);
}

const QStringList& tunnel_file_line_patterns() {
    static const QStringList patterns = {
        QStringLiteral("\\[Interface\\]"),
        QStringLiteral("PrivateKey = ") + value_pattern(TunnelValue::Key),
        QStringLiteral("Address = ") + value_pattern(TunnelValue::Address),
        QString(),
        QStringLiteral("\\[Peer\\]"),
        QStringLiteral("PublicKey = ") + value_pattern(TunnelValue::Key),
        QStringLiteral("Endpoint = ") + value_pattern(TunnelValue::Endpoint),
        QStringLiteral("AllowedIPs = ") + value_pattern(TunnelValue::AllowedIps),
        QStringLiteral("PersistentKeepalive = ") + value_pattern(TunnelValue::PersistentKeepalive),
    };
    return patterns;
}

QString tunnel_file_problem(const QByteArray& content) {
    const QStringList& patterns = tunnel_file_line_patterns();
    // Only "\n" ends a line: a CR or any other byte outside the plain forms makes its line fail.
    QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    const bool ends_with_break = lines.last().isEmpty();
    if (ends_with_break) {
        lines.removeLast();
    }
    for (int index = 0; index < patterns.size(); ++index) {
        if (index >= lines.size() || !matches_whole(patterns[index], lines[index])) {
            return QStringLiteral("Zeile %1 hat nicht die erwartete Form.").arg(index + 1);
        }
    }
    if (lines.size() != patterns.size() || !ends_with_break) {
        return QStringLiteral(
            "Die Datei muss genau neun Zeilen haben, jede mit einem Zeilenumbruch am Ende.");
    }
    return {};
}
