#include "instances/caddy_address_rules.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

#include "instances/denied_paths.h"
#include "platform/app_error.h"
#include "platform/text_lines.h"

namespace {

// The characters an address literal or a DNS name can hold. Checked on the value as given, before any
// parser sees it: QHostAddress stops at a NUL and skips surrounding blanks.
bool has_only_host_characters(const QString& host) {
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9.:-]+")));
    return allowed.match(host).hasMatch();
}

bool is_ip_literal(const QString& host) {
    QHostAddress address;
    if (!address.setAddress(host) || !address.scopeId().isEmpty()) {
        return false;
    }
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        // QHostAddress also takes short forms such as "127.1"; only the dotted quad is an address here.
        static const QRegularExpression dotted_quad(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){3}")));
        return dotted_quad.match(host).hasMatch();
    }
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool is_dns_name(const QString& host) {
    QString name = host;
    if (name.endsWith(u'.')) {
        name.chop(1);
    }
    if (name.isEmpty() || name.size() > 253) {
        return false;
    }
    static const QRegularExpression label(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?")));
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    const QStringList labels = name.split(u'.');
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch()) {
            return false;
        }
    }
    // A name whose last label is all digits would be a malformed IPv4 address, not a host name.
    return !digits.match(labels.last()).hasMatch();
}

}  // namespace

bool listens_on_all_interfaces(const QString& host) {
    return host.isEmpty() || host == QStringLiteral("0.0.0.0") || host == QStringLiteral("::");
}

QString bind_address_problem(const QString& host) {
    if (listens_on_all_interfaces(host) ||
        (has_only_host_characters(host) && (is_ip_literal(host) || is_dns_name(host)))) {
        return {};
    }
    return QStringLiteral(
               "Die Bind-Adresse '%1' ist ungültig.\n\nErlaubt sind eine IPv4-Adresse, eine IPv6-Adresse "
               "oder ein DNS-Name. Leerzeichen, Klammern, Anführungszeichen, \"/\" und Zeilenumbrüche "
               "sind nicht zulässig.")
        .arg(host);
}

QString webroot_problem(const QString& webroot) {
    if (webroot.contains(u'\n') || webroot.contains(u'\r')) {
        return QStringLiteral("Der Webroot-Pfad darf keinen Zeilenumbruch enthalten.");
    }
    if (has_control_character(webroot)) {
        return QStringLiteral("Der Webroot-Pfad darf keine Steuerzeichen enthalten.");
    }
    // Caddy replaces {$NAME} by environment variables and {...} by request values, also inside quotes.
    if (webroot.contains(u'{') || webroot.contains(u'}')) {
        return QStringLiteral("Der Webroot-Pfad darf keine geschweiften Klammern { } enthalten.");
    }
    return {};
}

QString instance_name_problem(const QString& name) {
    if (has_control_character(name)) {
        return QStringLiteral("Der Name darf keine Steuerzeichen enthalten.");
    }
    return {};
}

QString front_controller_problem(const QString& front_controller) {
    // Characters that would end the word in the Caddyfile or stand for something else there, and the
    // separators that would point into another folder.
    static const QRegularExpression refused(QStringLiteral("[\\s/\\\\{}\"'`]"));
    if (has_control_character(front_controller) || refused.match(front_controller).hasMatch()) {
        return QStringLiteral(
                   "Der Front-Controller '%1' ist ungültig.\n\nErlaubt ist ein einfacher Dateiname im "
                   "Webroot, etwa index.php. Leerzeichen, \"/\", \"\\\", geschweifte Klammern, "
                   "Anführungszeichen und Steuerzeichen sind nicht zulässig.")
            .arg(front_controller);
    }
    // Only a .php file is handed to PHP; any other would be sent to the browser as it is, source and all.
    if (!front_controller.isEmpty() && !front_controller.endsWith(QStringLiteral(".php"))) {
        return QStringLiteral("Der Front-Controller '%1' muss eine PHP-Datei sein (Endung .php).")
            .arg(front_controller);
    }
    return {};
}

void check_caddy_site_values(const Instance& inst) {
    for (const QString& problem :
         {bind_address_problem(inst.host), webroot_problem(inst.webroot),
          front_controller_problem(inst.front_controller), read_denied_paths(inst.denied_paths).problem}) {
        if (!problem.isEmpty()) {
            throw AppError(problem);
        }
    }
}
