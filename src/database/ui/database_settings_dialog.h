#pragma once

#include <functional>

#include "platform/ui/form_dialog.h"
#include "settings/settings_records.h"

class QCheckBox;
class QLineEdit;

// "MariaDB konfigurieren": edits the database and phpMyAdmin settings. "Speichern" writes the values into
// the shared settings and calls persist (the window saves server.ini and refreshes the MariaDB panel);
// an AppError thrown by persist is shown and keeps the dialog open. Running servers are left alone.
class DatabaseSettingsDialog : public FormDialog {
    Q_OBJECT

  public:
    DatabaseSettingsDialog(DbSettings& settings, std::function<void()> persist, QWidget* parent);

    void save();

  private:
    DbSettings& settings_;
    std::function<void()> persist_;
    QCheckBox* database_enabled_;
    QLineEdit* database_host_;
    QLineEdit* database_port_;
    QCheckBox* database_autostart_;
    QCheckBox* phpmyadmin_enabled_;
    QLineEdit* phpmyadmin_host_;
    QLineEdit* phpmyadmin_port_;
    QCheckBox* phpmyadmin_autostart_;
};

// Opens the dialog modally over parent and returns when it is closed.
void configure_database(QWidget* parent, DbSettings& settings, const std::function<void()>& persist);
