#pragma once

#include <QList>
#include <QString>

// The PHP settings of one instance, typed in the editor as php.ini lines and passed to its workers at
// start, so an application gets them at once and without a .user.ini that the web server would serve.

struct PhpIniSetting {
    QString key;
    QString value;

    bool operator==(const PhpIniSetting&) const = default;
};

struct PhpSettingsReading {
    QList<PhpIniSetting> settings;
    // Empty when every line was read; otherwise the German message that names the first bad line.
    QString problem;
};

// Reads "key = value" lines (blank lines are skipped). A key is made of letters, digits, "_" and ".";
// a value holds no line break and no NUL, so that neither can add a setting to PHP's configuration.
PhpSettingsReading read_php_settings(const QString& text);

// The settings as the record stores them: one "key = value" line each.
QString php_settings_text(const QList<PhpIniSetting>& settings);
