#pragma once

#include "database/provisioning_forms.h"
#include "platform/ui/form_dialog.h"

class QLineEdit;

// "Datenbank-Benutzer anlegen": creates an account with all rights on one database. An account that
// exists already keeps its password.
class CreateDatabaseUserDialog : public FormDialog {
    Q_OBJECT

  public:
    CreateDatabaseUserDialog(AdminSqlRunner run_admin_sql, QWidget* parent);

    void submit();

  private:
    AdminSqlRunner run_admin_sql_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* database_;
    QLineEdit* user_host_;
    QLineEdit* admin_password_;
};

// Opens the dialog modally over parent and returns when it is closed.
void create_database_user(QWidget* parent, const AdminSqlRunner& run_admin_sql);
