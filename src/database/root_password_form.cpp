/*
 * Sets a new password for the root accounts in two runs with the current one. The first run lists
 * the hosts of root and thereby also proves the current password; the second changes the accounts
 * found. Empty or differing new passwords are refused before the server is asked, and the first
 * failure ends the form.
 */
#include "database/root_password_form.h"

#include "database/admin_sql.h"

namespace {

const QString FAILURE_TITLE = QStringLiteral("Root-Passwort nicht geändert");

FormOutcome invalid(const QString& text) {
    return {FormOutcome::Kind::InvalidInput, QStringLiteral("Fehler"), text};
}

FormOutcome run_failed(const QString& text) {
    return {FormOutcome::Kind::RunFailed, FAILURE_TITLE, text};
}

}  // namespace

FormOutcome submit_root_password(const RootPasswordForm& form, const AdminSqlRunner& run_admin_sql) {
    if (form.new_password.isEmpty()) {
        return invalid(QStringLiteral("Bitte ein neues Root-Passwort eingeben."));
    }
    if (form.new_password != form.repeated_password) {
        return invalid(QStringLiteral("Die beiden Eingaben des neuen Root-Passworts stimmen nicht überein."));
    }
    // Both are collected up front, because an error text of either run is cleared of both.
    const QStringList passwords = {form.new_password, form.current_password};
    const OpResult hosts = run_admin_sql(root_hosts_query(), form.current_password);
    // A refused login gets its own text: with an empty field root evidently has a password,
    // otherwise the typed one is wrong.
    if (!hosts.ok && is_access_denied(hosts.message)) {
        return run_failed(form.current_password.isEmpty()
                              ? QStringLiteral("root hat bereits ein Passwort. Bitte das aktuelle "
                                               "Root-Passwort eingeben.")
                              : QStringLiteral("Das aktuelle Root-Passwort ist falsch."));
    }
    if (!hosts.ok) {
        return run_failed(without_passwords(hosts.message, passwords));
    }
    const QStringList root_hosts = batch_column(hosts.message, QStringLiteral("Host"));
    if (root_hosts.isEmpty()) {
        return run_failed(QStringLiteral("Der Server kennt kein Konto root."));
    }
    const OpResult changed =
        run_admin_sql(root_password_batch(root_hosts, form.new_password), form.current_password);
    if (!changed.ok) {
        return run_failed(without_passwords(changed.message, passwords));
    }
    return {FormOutcome::Kind::Done, QStringLiteral("Erfolgreich"),
            QStringLiteral("Das Root-Passwort wurde festgelegt. In phpMyAdmin mit dem Benutzer root und "
                           "diesem Passwort anmelden.")};
}
