#include "database/create_db_user.h"

#include <QtGlobal>
#include <exception>
#include <nlohmann/json.hpp>

#include "database/account_password.h"
#include "database/admin_sql.h"
#include "database/result_file.h"
#include "platform/app_error.h"
#include "settings/config_store.h"

namespace {

// Scripts read the exit code, the result file and the lines the subcommand writes itself; not even a
// warning of the toolkit may reach the terminal while it runs.
class SilencedMessages {
  public:
    SilencedMessages()
        : previous_(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {}
    ~SilencedMessages() { qInstallMessageHandler(previous_); }
    SilencedMessages(const SilencedMessages&) = delete;
    SilencedMessages& operator=(const SilencedMessages&) = delete;

  private:
    QtMessageHandler previous_;
};

// The client's messages span lines; a script that reads stderr line by line gets the whole failure at once.
void tell_failure(QTextStream& err, const QString& message) {
    err << QStringLiteral("Fehler: ") << message.simplified() << QLatin1Char('\n') << Qt::flush;
}

int fail(const AppLayout& layout, const CreateDbUserOptions& options, const QString& message,
         QTextStream& err) {
    tell_failure(err, message);
    if (!options.output.isEmpty()) {
        write_result_file(layout, options.output,
                          nlohmann::ordered_json{{"success", false}, {"error", message.toStdString()}});
    }
    return 2;
}

int provision(const AppLayout& layout, const CreateDbUserOptions& options, QTextStream& out,
              QTextStream& err) {
    if (!options.output.isEmpty()) {
        // Before any SQL: a path that is refused here could not report a generated password later.
        check_result_path(layout, options.output);
    }
    const DbSettings db_settings = load_config(layout).db_settings;
    // An empty account name is the anonymous account, which any name could then log in to; an empty
    // database can never exist.
    if (options.user.isEmpty() || options.database.isEmpty()) {
        return fail(layout, options, QStringLiteral("Benutzername und Datenbankname dürfen nicht leer sein."),
                    err);
    }

    AccountProvisioning request;
    request.database = options.database;
    request.user = options.user;
    const bool generated = is_auto_password(options.password);
    request.password = generated ? generate_account_password() : options.password;
    request.user_host = options.user_host;
    request.create_database = options.create_database;

    // The server must already run (for instance in the manager); this run neither starts nor waits for it.
    // Asked before the batch, which makes a missing account; a server that cannot be asked fails here with
    // the message the batch would have got.
    OpResult outcome = run_cli_admin_sql(layout, account_exists_query(request.user, request.user_host),
                                         db_settings, options.admin_password);
    const bool replaced = outcome.ok && account_exists_answer(outcome.message).value_or(false);
    if (outcome.ok) {
        outcome = run_cli_admin_sql(layout, provisioning_batch(request), db_settings, options.admin_password);
    }
    if (!outcome.ok) {
        return fail(layout, options, without_passwords(outcome.message, {request.password}), err);
    }

    nlohmann::ordered_json result;
    result["success"] = true;
    add_account_members(result, request.database, request.user, request.password, db_settings,
                        request.user_host);
    if (replaced) {
        result["replaced"] = true;
    }
    if (!options.output.isEmpty()) {
        // A result file that cannot be written leaves the caller without the password: a failure.
        write_result_file(layout, options.output, result);
    } else if (generated) {
        out << request.password << QLatin1Char('\n') << Qt::flush;
    }
    if (replaced) {
        err << QStringLiteral("Das Konto %1@%2 bestand bereits; sein Passwort wurde ersetzt.")
                   .arg(sql_literal(request.user), sql_literal(request.user_host))
            << QLatin1Char('\n') << Qt::flush;
    }
    return 0;
}

}  // namespace

int run_create_db_user(const AppLayout& layout, const CreateDbUserOptions& options, QTextStream& out,
                       QTextStream& err) {
    const SilencedMessages silenced;
    try {
        return provision(layout, options, out, err);
    } catch (const std::exception& error) {
        tell_failure(err, error_message(error));
        return 2;
    }
}

int report_create_db_user_failure(const AppLayout& layout, const CreateDbUserOptions& options,
                                  const QString& message, QTextStream& err) {
    const SilencedMessages silenced;
    try {
        return fail(layout, options, message, err);
    } catch (const std::exception&) {
        // The exit code and the line on err still tell the caller.
        return 2;
    }
}
