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
};

DbSettingsForm db_settings_form(const DbSettings& settings);

// The settings the form asks for, or the message of the first port that is not a number from 1 to
// 65535 (the database port is checked first). Hosts are trimmed; an empty one becomes "127.0.0.1".
struct DbSettingsFormResult {
    std::optional<DbSettings> settings;
    QString error;
};
DbSettingsFormResult read_db_settings_form(const DbSettingsForm& form);
