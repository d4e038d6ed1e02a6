/*
 * Turns the input of two forms, for a new database and for a new account, into one admin batch
 * each, and the batch's result into a FormOutcome with title and text. Input is trimmed and
 * checked before anything reaches the server; the batch then goes through the run_admin_sql passed
 * in, so no connection or state is kept here. A successful batch is also read for its existed
 * column, because something that was there already counts as done but gets another text.
 */
#include "database/provisioning_forms.h"

#include "database/admin_sql.h"

namespace {

const QString INPUT_ERROR_TITLE = QStringLiteral("Fehler");
const QString SUCCESS_TITLE = QStringLiteral("Erfolgreich");

// The server's note of IF NOT EXISTS, as the batch reports it in column.
bool existed_before(const OpResult& result, const char* column) {
    // A value of 0 means newly made and 1 means it was there; a result without the column counts
    // as newly made.
    const QStringList values = batch_column(result.message, QString::fromLatin1(column));
    return !values.isEmpty() && values.first() != QStringLiteral("0");
}

bool is_unknown_database(const QString& error_text) {
    // 1049 is the server's code for an unknown database. The blank after it keeps a longer number
    // with the same beginning from matching.
    return error_text.contains(QStringLiteral("ERROR 1049 "));
}

}  // namespace

std::optional<QString> database_name_error(const QString& database) {
    // Trims for the test only: a name of blanks is refused, while " shop " passes and the caller
    // trims it for use.
    if (database.trimmed().isEmpty()) {
        return QStringLiteral("Bitte einen Datenbanknamen eingeben.");
    }
    return std::nullopt;
}

FormOutcome submit_create_database(const QString& database_input, const QString& admin_password,
                                   const AdminSqlRunner& run_admin_sql) {
    const QString database = database_input.trimmed();
    if (const std::optional<QString> error = database_name_error(database)) {
        return {FormOutcome::Kind::InvalidInput, INPUT_ERROR_TITLE, *error};
    }
    const OpResult result = run_admin_sql(create_database_batch(database), admin_password);
    if (!result.ok) {
        return {FormOutcome::Kind::RunFailed, QStringLiteral("Datenbank konnte nicht angelegt werden"),
                result.message};
    }
    // Success alone does not tell a new database from an old one, so the column decides the text.
    if (existed_before(result, DATABASE_EXISTED_COLUMN)) {
        return {
            FormOutcome::Kind::Done, QStringLiteral("Datenbank vorhanden"),
            QStringLiteral("Die Datenbank '%1' gibt es bereits; sie wurde nicht verändert.").arg(database)};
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
    // An empty host becomes localhost, which lets the account log in from the server's own machine
    // only.
    if (host.isEmpty()) {
        host = QStringLiteral("localhost");
    }
    // The password is not trimmed: blanks at its ends are kept and count as input.
    if (user.isEmpty() || password.isEmpty() || database.isEmpty()) {
        return {FormOutcome::Kind::InvalidInput, INPUT_ERROR_TITLE,
                QStringLiteral("Benutzername, Passwort und Datenbank sind erforderlich.")};
    }
    const OpResult result =
        run_admin_sql(account_dialog_batch(user, password, database, host), admin_password);
    const QString failure_title = QStringLiteral("Benutzer konnte nicht angelegt werden");
    // Comes before the general failure, which would show the server's raw error. The text says
    // that no account was made, so account_dialog_batch has to fail on the missing database before
    // it creates the account.
    if (!result.ok && is_unknown_database(result.message)) {
        return {FormOutcome::Kind::RunFailed, failure_title,
                QStringLiteral("Die Datenbank '%1' gibt es nicht. Bitte sie zuerst mit \u201EDatenbank "
                               "anlegen\u201C anlegen; der Benutzer wurde nicht angelegt.")
                    .arg(database)};
    }
    if (!result.ok) {
        // The batch contains the new password and a server error can quote part of a statement, so
        // the password is taken out before the text is shown.
        return {FormOutcome::Kind::RunFailed, failure_title, without_passwords(result.message, {password})};
    }
    // An account that existed is still granted the database; only its password stays, and the text
    // must say so because the one just typed has no effect.
    if (existed_before(result, ACCOUNT_EXISTED_COLUMN)) {
        return {FormOutcome::Kind::Done, SUCCESS_TITLE,
                QStringLiteral("Den Benutzer '%1' gab es bereits; sein Passwort bleibt unverändert. Er wurde "
                               "auf '%2' berechtigt.")
                    .arg(user, database)};
    }
    return {FormOutcome::Kind::Done, SUCCESS_TITLE,
            QStringLiteral("Benutzer '%1' wurde angelegt und auf '%2' berechtigt.").arg(user, database)};
}
