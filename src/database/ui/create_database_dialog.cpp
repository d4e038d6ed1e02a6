/*
 * Takes a database name and root's password and leaves the work to submit_create_database, which
 * runs its SQL through the given AdminSqlRunner. The constructor builds the form, and a click on
 * the button leads to submit, which passes the outcome to present.
 */
#include "database/ui/create_database_dialog.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int ENTRY_WIDTH = 34;
}

CreateDatabaseDialog::CreateDatabaseDialog(AdminSqlRunner run_admin_sql, QWidget* parent)
    : FormDialog(QStringLiteral("Datenbank anlegen"), parent), run_admin_sql_(std::move(run_admin_sql)) {
    database_ = add_entry_row(QStringLiteral("Datenbankname"), QStringLiteral("database"), ENTRY_WIDTH);
    admin_password_ = add_entry_row(QStringLiteral("Root/Admin-Passwort"), QStringLiteral("admin_password"),
                                    ENTRY_WIDTH, true);
    add_hint_row(QStringLiteral("Leer lassen, falls kein Root-Passwort gesetzt ist."));
    QPushButton* create = add_buttons(QStringLiteral("Anlegen"));
    connect(create, &QPushButton::clicked, this, &CreateDatabaseDialog::submit);
}

void CreateDatabaseDialog::submit() {
    // Texts go on as typed: nothing is trimmed or checked in this class.
    present(submit_create_database(database_->text(), admin_password_->text(), run_admin_sql_));
}

void create_database_dialog(QWidget* parent, const AdminSqlRunner& run_admin_sql) {
    CreateDatabaseDialog dialog(run_admin_sql, parent);
    dialog.exec();
}
