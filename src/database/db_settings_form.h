#pragma once

#include <QString>
#include <optional>

#include "settings/settings_records.h"

// What the "MariaDB konfigurieren" dialog shows and reads back: the flags, and hosts and ports as typed.
struct DbSettingsForm {
    bool database_enabled = true;
    QString database_host;
    QString database_port;
    bool database_autostart = true;
    bool phpmyadmin_enabled = true;
    QString phpmyadmin_host;
    QString phpmyadmin_port;
    bool phpmyadmin_autostart = true;
    bool backup_daily = false;
    QString backup_keep;
};

inline constexpr int MAX_BACKUP_KEEP = 365;

DbSettingsForm db_settings_form(const DbSettings& settings);

// The settings the form asks for, or the message of the first port that is not a number from 1 to
// 65535 (the database port is checked first), then that of a number of kept backups that is not one from 1
// to MAX_BACKUP_KEEP. Hosts are trimmed; an empty one becomes "127.0.0.1".
struct DbSettingsFormResult {
    std::optional<DbSettings> settings;
    QString error;
};
DbSettingsFormResult read_db_settings_form(const DbSettingsForm& form);
