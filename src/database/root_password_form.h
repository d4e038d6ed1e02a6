#pragma once

#include <QString>

#include "database/provisioning_forms.h"

// What "Root-Passwort festlegen" asks for; every field is taken as typed.
struct RootPasswordForm {
    QString current_password;
    QString new_password;
    QString repeated_password;
};

// "Festlegen" of "Root-Passwort festlegen": every root account gets the new password, through runs with
// the current one. Neither password appears in an error text.
FormOutcome submit_root_password(const RootPasswordForm& form, const AdminSqlRunner& run_admin_sql);
