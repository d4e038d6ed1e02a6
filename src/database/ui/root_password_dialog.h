#pragma once

#include <functional>

#include "database/provisioning_forms.h"
#include "platform/ui/form_dialog.h"

class QLineEdit;

// "Root-Passwort festlegen": the current password and the new one twice, all masked. After a success,
// password_set is told before the dialog closes.
class RootPasswordDialog : public FormDialog {
    Q_OBJECT

  public:
    RootPasswordDialog(AdminSqlRunner run_admin_sql, std::function<void()> password_set, QWidget* parent);

    void submit();

  private:
    AdminSqlRunner run_admin_sql_;
    std::function<void()> password_set_;
    QLineEdit* current_password_;
    QLineEdit* new_password_;
    QLineEdit* repeated_password_;
};
