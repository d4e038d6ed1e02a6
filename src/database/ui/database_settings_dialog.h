#pragma once

#include <functional>

#include "database/provisioning_forms.h"
#include "platform/ui/form_dialog.h"
#include "settings/settings_records.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;

// "MariaDB konfigurieren": edits the database and phpMyAdmin settings and the daily dump. "Speichern" writes
// the values into the shared settings and calls persist (the window saves server.ini and refreshes the
// MariaDB panel); an AppError thrown by persist is shown and keeps the dialog open. Running servers are left
// alone. "Root-Passwort festlegen" opens its own dialog over this one, which runs through root_password.
struct RootPasswordAccess {
    AdminSqlRunner run_admin_sql;
    std::function<void()> password_set;
};

class DatabaseSettingsDialog : public FormDialog {
    Q_OBJECT

  public:
    DatabaseSettingsDialog(DbSettings& settings, std::function<void()> persist,
                           RootPasswordAccess root_password, QWidget* parent);

    void save();
    void set_root_password();

  private:
    DbSettings& settings_;
    std::function<void()> persist_;
    RootPasswordAccess root_password_;
    QCheckBox* database_enabled_;
    QLineEdit* database_host_;
    QLineEdit* database_port_;
    QCheckBox* database_autostart_;
    QCheckBox* phpmyadmin_enabled_;
    QLineEdit* phpmyadmin_host_;
    QLineEdit* phpmyadmin_port_;
    QCheckBox* phpmyadmin_autostart_;
    QGroupBox* backup_daily_;
    QLineEdit* backup_keep_;
};

// Opens the dialog modally over parent and returns when it is closed.
void configure_database(QWidget* parent, DbSettings& settings, const std::function<void()>& persist,
                        const RootPasswordAccess& root_password);
