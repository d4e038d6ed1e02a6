#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "platform/app_error.h"
#include "platform/form_outcome.h"

// Runs an admin batch with the admin password as typed; the window passes MariaDbServer::run_admin_sql.
using AdminSqlRunner = std::function<OpResult(const QString& sql, const QString& admin_password)>;

// The rule of every form that names a database: the name as trimmed must not be empty. The message when it
// is broken.
std::optional<QString> database_name_error(const QString& database);

// "Anlegen" of "Datenbank anlegen".
FormOutcome submit_create_database(const QString& database_input, const QString& admin_password,
                                   const AdminSqlRunner& run_admin_sql);

// "Benutzer anlegen" of "Datenbank-Benutzer anlegen". The password is taken as typed; an existing account
// keeps its old password.
FormOutcome submit_create_account(const QString& user_input, const QString& password,
                                  const QString& database_input, const QString& host_input,
                                  const QString& admin_password, const AdminSqlRunner& run_admin_sql);
