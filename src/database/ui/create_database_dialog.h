#pragma once

#include "database/provisioning_forms.h"
#include "platform/ui/form_dialog.h"

class QLineEdit;

// "Datenbank anlegen": creates one database as root.
class CreateDatabaseDialog : public FormDialog {
    Q_OBJECT

  public:
    CreateDatabaseDialog(AdminSqlRunner run_admin_sql, QWidget* parent);

    void submit();

  private:
    AdminSqlRunner run_admin_sql_;
    QLineEdit* database_;
    QLineEdit* admin_password_;
};

// Opens the dialog modally over parent and returns when it is closed.
void create_database_dialog(QWidget* parent, const AdminSqlRunner& run_admin_sql);
