#include "database/provisioning_forms.h"

#include "database/admin_sql.h"

namespace {

const QString INPUT_ERROR_TITLE = QStringLiteral("Fehler");
const QString SUCCESS_TITLE = QStringLiteral("Erfolgreich");

}  // namespace

FormOutcome submit_create_database(const QString& database_input, const QString& admin_password,
                                   const AdminSqlRunner& run_admin_sql) {
    const QString database = database_input.trimmed();
    if (database.isEmpty()) {
        return {FormOutcome::Kind::InvalidInput, INPUT_ERROR_TITLE,
                QStringLiteral("Bitte einen Datenbanknamen eingeben.")};
    }
    const OpResult result = run_admin_sql(create_database_batch(database), admin_password);
    if (!result.ok) {
        return {FormOutcome::Kind::RunFailed, QStringLiteral("Datenbank konnte nicht angelegt werden"),
                result.message};
    }
    return {FormOutcome::Kind::Done, SUCCESS_TITLE,
            QStringLiteral("Datenbank '%1' wurde angelegt.").arg(database)};
}

FormOutcome submit_create_account(const QString& user_input, const QString& password,
                                  const QString& database_input, const QString& host_input,
                                  const QString& admin_password, const AdminSqlRunner& run_admin_sql) {
    const QString user = user_input.trimmed();
    const QString database = database_input.trimmed();
    QString host = host_input.trimmed();
    if (host.isEmpty()) {
        host = QStringLiteral("localhost");
    }
    if (user.isEmpty() || password.isEmpty() || database.isEmpty()) {
        return {FormOutcome::Kind::InvalidInput, INPUT_ERROR_TITLE,
                QStringLiteral("Benutzername, Passwort und Datenbank sind erforderlich.")};
    }
    const OpResult result =
        run_admin_sql(account_dialog_batch(user, password, database, host), admin_password);
    if (!result.ok) {
        return {FormOutcome::Kind::RunFailed, QStringLiteral("Benutzer konnte nicht angelegt werden"),
                without_passwords(result.message, {password})};
    }
    return {FormOutcome::Kind::Done, SUCCESS_TITLE,
            QStringLiteral("Benutzer '%1' wurde angelegt und auf '%2' berechtigt.").arg(user, database)};
}
