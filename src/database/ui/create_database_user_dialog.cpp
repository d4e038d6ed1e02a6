/*
 * Collects the data of a new database account and leaves the work to submit_create_account, which
 * gets the AdminSqlRunner for its SQL. The constructor builds the form, and a click on the button
 * leads to submit, which passes the outcome to present. Nothing is trimmed or checked in this
 * class.
 */
#include "database/ui/create_database_user_dialog.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int ENTRY_WIDTH = 34;
}

CreateDatabaseUserDialog::CreateDatabaseUserDialog(AdminSqlRunner run_admin_sql, QWidget* parent)
    : FormDialog(QStringLiteral("Datenbank-Benutzer anlegen"), parent),
      run_admin_sql_(std::move(run_admin_sql)) {
    user_ = add_entry_row(QStringLiteral("Benutzername"), QStringLiteral("user"), ENTRY_WIDTH);
    password_ = add_entry_row(QStringLiteral("Passwort"), QStringLiteral("password"), ENTRY_WIDTH, true);
    database_ = add_entry_row(QStringLiteral("Datenbank"), QStringLiteral("database"), ENTRY_WIDTH);
    user_host_ = add_entry_row(QStringLiteral("Zugriff von Host"), QStringLiteral("user_host"), ENTRY_WIDTH);
    // Preset as ordinary text, not as a placeholder: a user who clears the field submits an empty
    // host.
    user_host_->setText(QStringLiteral("localhost"));
    admin_password_ = add_entry_row(QStringLiteral("Root/Admin-Passwort"), QStringLiteral("admin_password"),
                                    ENTRY_WIDTH, true);
    add_hint_row(
        QStringLiteral("Der Benutzer erhält alle Rechte nur auf die angegebene Datenbank.\n"
                       "Für PHP auf demselben Rechner ist 'localhost' passend."));
    QPushButton* create = add_buttons(QStringLiteral("Benutzer anlegen"));
    connect(create, &QPushButton::clicked, this, &CreateDatabaseUserDialog::submit);
}

void CreateDatabaseUserDialog::submit() {
    // All five arguments are texts, so a swapped pair would still compile; keep the order user,
    // password, database, host, admin password.
    present(submit_create_account(user_->text(), password_->text(), database_->text(), user_host_->text(),
                                  admin_password_->text(), run_admin_sql_));
}

void create_database_user(QWidget* parent, const AdminSqlRunner& run_admin_sql) {
    CreateDatabaseUserDialog dialog(run_admin_sql, parent);
    dialog.exec();
}
