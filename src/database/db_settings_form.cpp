/*
 * Converts the database settings to the texts of the dialog and back. The way out cannot fail; the
 * way back parses the three number fields first and builds a DbSettings only when all of them are
 * valid, so the caller gets either complete settings or one message, never a half-filled record.
 */
#include "database/db_settings_form.h"

namespace {

// Blanks around the number are allowed, anything else beside the digits is not: " 3306 " gives
// 3306, while "", "80a" and a number too large for int fail in toInt. With highest 65535, "0" and
// "65536" convert but fail the range check.
std::optional<int> parse_number(const QString& text, int highest) {
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok || number < 1 || number > highest) {
        return std::nullopt;
    }
    return number;
}

std::optional<int> parse_port(const QString& text) {
    return parse_number(text, 65535);
}

QString host_or_loopback(const QString& text) {
    const QString host = text.trimmed();
    return host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
}

}  // namespace

DbSettingsForm db_settings_form(const DbSettings& settings) {
    DbSettingsForm form;
    form.database_enabled = settings.database_enabled;
    form.database_host = settings.database_host;
    form.database_port = QString::number(settings.database_port);
    form.database_autostart = settings.database_autostart;
    form.phpmyadmin_enabled = settings.phpmyadmin_enabled;
    form.phpmyadmin_host = settings.phpmyadmin_host;
    form.phpmyadmin_port = QString::number(settings.phpmyadmin_port);
    form.phpmyadmin_autostart = settings.phpmyadmin_autostart;
    form.backup_daily = settings.backup_daily;
    form.backup_keep = QString::number(settings.backup_keep);
    return form;
}

DbSettingsFormResult read_db_settings_form(const DbSettingsForm& form) {
    const std::optional<int> database_port = parse_port(form.database_port);
    if (!database_port) {
        return {std::nullopt, QStringLiteral("Der DB-Port muss zwischen 1 und 65535 liegen.")};
    }
    const std::optional<int> phpmyadmin_port = parse_port(form.phpmyadmin_port);
    if (!phpmyadmin_port) {
        return {std::nullopt, QStringLiteral("Der phpMyAdmin-Port muss zwischen 1 und 65535 liegen.")};
    }
    const std::optional<int> backup_keep = parse_number(form.backup_keep, MAX_BACKUP_KEEP);
    if (!backup_keep) {
        return {std::nullopt, QStringLiteral("Die Zahl der Sicherungen je Datenbank muss zwischen 1 und %1 "
                                             "liegen.")
                                  .arg(MAX_BACKUP_KEEP)};
    }
    // The optionals may be dereferenced below because each empty one has already returned. A field
    // added to DbSettings must be copied here and in db_settings_form, or saving the dialog resets
    // it to its default.
    DbSettings settings;
    settings.database_enabled = form.database_enabled;
    settings.database_host = host_or_loopback(form.database_host);
    settings.database_port = *database_port;
    settings.database_autostart = form.database_autostart;
    settings.phpmyadmin_enabled = form.phpmyadmin_enabled;
    settings.phpmyadmin_host = host_or_loopback(form.phpmyadmin_host);
    settings.phpmyadmin_port = *phpmyadmin_port;
    settings.phpmyadmin_autostart = form.phpmyadmin_autostart;
    settings.backup_daily = form.backup_daily;
    settings.backup_keep = *backup_keep;
    return {settings, {}};
}
