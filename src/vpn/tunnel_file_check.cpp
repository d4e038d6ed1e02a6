#include "vpn/tunnel_file_check.h"

#include <QRegularExpression>

namespace {

const QString KEY_PATTERN = QStringLiteral("[A-Za-z0-9+/]{43}=");

const QString IPV4_OCTET_PATTERN = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
const QString IPV4_PATTERN =
    IPV4_OCTET_PATTERN + QStringLiteral("(\\.") + IPV4_OCTET_PATTERN + QStringLiteral("){3}");
const QString IPV4_PREFIX_PATTERN = QStringLiteral("/(3[0-2]|[12]?[0-9])");
const QString IPV6_PREFIX_PATTERN = QStringLiteral("/(12[0-8]|1[01][0-9]|[1-9]?[0-9])");

const QString IPV6_GROUP = QStringLiteral("[0-9A-Fa-f]{1,4}");

// What follows the first group of an IPv6 address in hex groups: seven more groups, or fewer with one
// "::" standing for at least one group of zeros.
QString ipv6_after_first_group() {
    QStringList rests = {QStringLiteral("(:%1){7}").arg(IPV6_GROUP)};
    for (int before = 0; before <= 6; ++before) {
        QString rest = before == 0 ? QString() : QStringLiteral("(:%1){%2}").arg(IPV6_GROUP).arg(before);
        rest += QStringLiteral("::");
        const int after = 6 - before;
        if (after > 0) {
            rest += QStringLiteral("(%1(:%1){0,%2})?").arg(IPV6_GROUP).arg(after - 1);
        }
        rests << rest;
    }
    return QStringLiteral("(") + rests.join(QLatin1Char('|')) + QStringLiteral(")");
}

QString ipv6_beginning_with(const QString& first_group) {
    return first_group + ipv6_after_first_group();
}

// Any IPv6 address in hex groups, also one that begins with "::".
const QString IPV6_PATTERN =
    QStringLiteral("(::(%1(:%1){0,6})?|%2)").arg(IPV6_GROUP, ipv6_beginning_with(IPV6_GROUP));

const QString ADDRESS_FORM_PATTERN =
    QStringLiteral("(%1(%2)?|%3(%4)?)")
        .arg(IPV4_PATTERN, IPV4_PREFIX_PATTERN, IPV6_PATTERN, IPV6_PREFIX_PATTERN);
const QString PREFIX_FORM_PATTERN =
    QStringLiteral("(%1%2|%3%4)").arg(IPV4_PATTERN, IPV4_PREFIX_PATTERN, IPV6_PATTERN, IPV6_PREFIX_PATTERN);

// Address and AllowedIPs become the interface's addresses and routes (the kernel and wg-quick add a route
// for each prefix), so they may reach only other networks: no default route, no prefix shorter than /8,
// nothing in the ranges the computer uses for itself (0/8, 127/8, 169.254/16, 224/3; 0::/8, fe80::/10,
// ff00::/8). A prefix of /8 or longer keeps the first octet (IPv6: first byte) of the net as written, so
// the written first octet or group decides. Where a refused range lies inside an allowed first octet or
// byte (169.254/16, fe80::/10), the prefix must be at least as long as that range, so that the net
// cannot reach over it.

// 1-126 and 128-223 without 169.
const QString ROUTED_FIRST_OCTET = QStringLiteral(
    "([1-9]|[1-9][0-9]|1[01][0-9]|12[0-689]|1[3-5][0-9]|16[0-8]|1[7-9][0-9]|2[01][0-9]|22[0-3])");
// 169 only from /16 on and without 169.254.
const QString OCTET_BUT_254 = QStringLiteral("(25[0-35]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
const QString ROUTED_IPV4 =
    ROUTED_FIRST_OCTET + QStringLiteral("(\\.") + IPV4_OCTET_PATTERN + QStringLiteral("){3}");
const QString ROUTED_IPV4_IN_169 = QStringLiteral("169\\.") + OCTET_BUT_254 + QStringLiteral("(\\.") +
                                   IPV4_OCTET_PATTERN + QStringLiteral("){2}");
const QString IPV4_PREFIX_FROM_8 = QStringLiteral("/([89]|[12][0-9]|3[0-2])");
const QString IPV4_PREFIX_FROM_16 = QStringLiteral("/(1[6-9]|2[0-9]|3[0-2])");

// A first group of 0100-fdff: it has three or four digits after leading zeros and is not fe.. or ff..; an
// empty first group ("::1", "::ffff:...") or one below 0100 lies in 0::/8.
const QString ROUTED_FIRST_GROUP =
    QStringLiteral("(0?[1-9A-Fa-f][0-9A-Fa-f]{2}|[1-9A-Ea-e][0-9A-Fa-f]{3}|[Ff][0-9A-Da-d][0-9A-Fa-f]{2})");
// fe00-fe7f and fec0-feff beside fe80::/10, only from /10 on.
const QString ROUTED_FIRST_GROUP_IN_FE = QStringLiteral("[Ff][Ee][0-7C-Fc-f][0-9A-Fa-f]");
const QString IPV6_PREFIX_FROM_8 = QStringLiteral("/([89]|[1-9][0-9]|1[01][0-9]|12[0-8])");
const QString IPV6_PREFIX_FROM_10 = QStringLiteral("/([1-9][0-9]|1[01][0-9]|12[0-8])");

// The routed addresses, each with its shortest allowed prefix; in Address the prefix may be left out,
// which makes the value a host address.
QString routed_pattern(bool prefix_optional) {
    const auto with_prefix = [prefix_optional](const QString& address, const QString& prefix) {
        return prefix_optional ? QStringLiteral("%1(%2)?").arg(address, prefix) : address + prefix;
    };
    return QStringLiteral("(%1|%2|%3|%4)")
        .arg(with_prefix(ROUTED_IPV4, IPV4_PREFIX_FROM_8),
             with_prefix(ROUTED_IPV4_IN_169, IPV4_PREFIX_FROM_16),
             with_prefix(ipv6_beginning_with(ROUTED_FIRST_GROUP), IPV6_PREFIX_FROM_8),
             with_prefix(ipv6_beginning_with(ROUTED_FIRST_GROUP_IN_FE), IPV6_PREFIX_FROM_10));
}

const QString LABEL_PATTERN = QStringLiteral("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?");
const QString HOST_PATTERN = QStringLiteral("(%1(\\.%1)*|\\[%2\\])").arg(LABEL_PATTERN, IPV6_PATTERN);
const QString PORT_PATTERN =
    QStringLiteral("([1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])");

QString list_of(const QString& item) {
    return QStringLiteral("%1( *, *%1)*").arg(item);
}

// The value's syntax; for Address and AllowedIps without the limits on what the addresses reach.
QString form_pattern(TunnelValue kind) {
    switch (kind) {
        case TunnelValue::Key:
            return KEY_PATTERN;
        case TunnelValue::Address:
            return list_of(ADDRESS_FORM_PATTERN);
        case TunnelValue::Endpoint:
            return HOST_PATTERN + QStringLiteral(":") + PORT_PATTERN;
        case TunnelValue::AllowedIps:
            return list_of(PREFIX_FORM_PATTERN);
        case TunnelValue::PersistentKeepalive:
            return QStringLiteral("(0|%1)").arg(PORT_PATTERN);
    }
    return {};
}

QString value_pattern(TunnelValue kind) {
    if (kind == TunnelValue::Address) {
        return list_of(routed_pattern(true));
    }
    if (kind == TunnelValue::AllowedIps) {
        return list_of(routed_pattern(false));
    }
    return form_pattern(kind);
}

bool matches_whole(const QString& pattern, const QString& text) {
    const QRegularExpression expression(QStringLiteral("\\A(?:%1)\\z").arg(pattern));
    return expression.match(text).hasMatch();
}

}  // namespace

bool is_plain_tunnel_value(TunnelValue kind, const QString& value) {
    return matches_whole(value_pattern(kind), value);
}

bool has_tunnel_value_form(TunnelValue kind, const QString& value) {
    return matches_whole(form_pattern(kind), value);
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
