#include "database/create_db_user.h"

#include <QtGlobal>
#include <exception>
#include <nlohmann/json.hpp>

#include "database/account_password.h"
#include "database/admin_sql.h"
#include "database/result_file.h"
#include "settings/config_store.h"

namespace {

// Scripts read the exit code and the result file only; not even a warning of the toolkit may reach the
// terminal while the subcommand runs.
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

int provision(const AppLayout& layout, const CreateDbUserOptions& options) {
    if (!options.output.isEmpty()) {
        // Before any SQL: a path that is refused here could not report a generated password later.
        check_result_path(layout, options.output);
    }
    const DbSettings db_settings = load_config(layout).db_settings;
    nlohmann::ordered_json result;
    // An empty account name is the anonymous account, which any name could then log in to; an empty
    // database can never exist.
    if (options.user.isEmpty() || options.database.isEmpty()) {
        result["success"] = false;
        result["error"] =
            QStringLiteral("Benutzername und Datenbankname dürfen nicht leer sein.").toStdString();
        if (!options.output.isEmpty()) {
            write_result_file(layout, options.output, result);
        }
        return 2;
    }

    AccountProvisioning request;
    request.database = options.database;
    request.user = options.user;
    request.password = is_auto_password(options.password) ? generate_account_password() : options.password;
    request.user_host = options.user_host;
    request.create_database = options.create_database;

    // The server must already run (for instance in the manager); this run neither starts nor waits for it.
    const OpResult outcome =
        run_cli_admin_sql(layout, provisioning_batch(request), db_settings, options.admin_password);

    result["success"] = outcome.ok;
    if (outcome.ok) {
        add_account_members(result, request.database, request.user, request.password, db_settings,
                            request.user_host);
    } else {
        result["error"] = without_passwords(outcome.message, {request.password}).toStdString();
    }
    if (!options.output.isEmpty()) {
        // A result file that cannot be written leaves the caller without the password: a failure.
        write_result_file(layout, options.output, result);
    }
    return outcome.ok ? 0 : 2;
}

}  // namespace

int run_create_db_user(const AppLayout& layout, const CreateDbUserOptions& options) {
    const SilencedMessages silenced;
    try {
        return provision(layout, options);
    } catch (const std::exception&) {
        return 2;
    }
}

int report_create_db_user_failure(const AppLayout& layout, const CreateDbUserOptions& options,
                                  const QString& message) {
    const SilencedMessages silenced;
    if (!options.output.isEmpty()) {
        try {
            write_result_file(layout, options.output,
                              nlohmann::ordered_json{{"success", false}, {"error", message.toStdString()}});
        } catch (const std::exception&) {
            // The exit code still tells the caller.
        }
    }
    return 2;
}
