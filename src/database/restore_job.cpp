/*
 * Replaces the contents of a database with those of a dump. run_restore asks whether the database
 * exists, dumps it if so, drops and creates it, and lets feed_dump send the file to the client.
 * Each step runs only after the one before succeeded, so a failure before the drop leaves the old
 * data as it was. Failures are returned as text in the outcome's error, except that of the safety
 * dump, which stays in safety_dump.
 */
#include "database/restore_job.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

#include "database/admin_sql.h"
#include "platform/secret_file.h"

namespace {

const QString EXISTS_COLUMN = QStringLiteral("database_exists");

// A restore of a large dump may take as long as its dump.
constexpr int RESTORE_TIME_LIMIT_MS = DUMP_TIME_LIMIT_MS;

// Returns an empty string on success, otherwise the text for the user; an AppError from preparing
// the login or from the run becomes such a text too.
QString feed_dump(const RestoreRequest& request, ToolRunner& runner) {
    ToolRun run;
    run.program = request.layout.MARIADB_CLIENT_EXE;
    run.working_dir = request.layout.MARIADB_BIN_DIR;
    run.standard_input_file = request.dump_path;
    run.timeout_ms = RESTORE_TIME_LIMIT_MS;
    run.ends_with_caller = true;
    // Binary mode keeps the client from converting line ends or stopping at zero bytes inside the
    // dump's data. The database name is joined to its option, so a name beginning with a dash is
    // still read as a value.
    run.arguments << QStringLiteral("--default-character-set=utf8mb4") << QStringLiteral("--binary-mode")
                  << QStringLiteral("--database=") + request.database;
    try {
        // Held in a variable so that it outlives the run: the client's login depends on it.
        const std::unique_ptr<SecretFile> option_file =
            add_admin_login(run, request.db_settings, request.admin_password);
        const ToolResult result = runner.run(run);
        // The exit code says something only about a client that started and ended in time, so
        // these cases come first.
        if (!result.started || result.timed_out) {
            return describe_run_failure(run, result);
        }
        if (result.exit_code != 0) {
            return mariadb_failure_text(result);
        }
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

}  // namespace

// The name is compared as a value here and therefore quoted as a literal; restore_target_batch
// quotes it as an identifier.
QString database_exists_query(const QString& database) {
    return admin_sql_batch({QStringLiteral("SELECT COUNT(*) AS %1 FROM information_schema.SCHEMATA WHERE "
                                           "SCHEMA_NAME = %2;")
                                .arg(EXISTS_COLUMN, sql_literal(database))});
}

QString restore_target_batch(const QString& database, bool exists) {
    QStringList statements;
    if (exists) {
        // There is no IF EXISTS, so exists must be the server's current answer: dropping a missing
        // database is an error.
        statements << QStringLiteral("DROP DATABASE %1;").arg(sql_identifier(database));
    }
    statements << create_database_statement(database);
    return admin_sql_batch(statements);
}

RestoreOutcome run_restore(const RestoreRequest& request, ToolRunner& runner) {
    RestoreOutcome outcome;
    // Checked before the server is touched; found out after the drop, a missing file would leave
    // an empty database.
    if (!QFileInfo(request.dump_path).isFile()) {
        outcome.error = QStringLiteral("Die Sicherung %1 gibt es nicht mehr.")
                            .arg(QDir::toNativeSeparators(request.dump_path));
        return outcome;
    }
    const OpResult asked =
        run_admin_client(request.layout, database_exists_query(request.database), request.db_settings,
                         request.admin_password, MissingClientText::TwoLines, runner);
    if (!asked.ok) {
        outcome.error = asked.message;
        return outcome;
    }
    const QStringList answer = batch_column(asked.message, EXISTS_COLUMN);
    // An answer of 1 means it exists; 0 or no row means there is nothing to dump or drop.
    const bool exists = !answer.isEmpty() && answer.first() != QStringLiteral("0");
    if (exists) {
        outcome.safety_dump = dump_database(request.layout, request.db_settings, request.admin_password,
                                            request.database, request.taken_at, runner);
        // error stays empty here; the outcome's ok() is false through the safety dump.
        if (!outcome.safety_dump->ok()) {
            return outcome;
        }
    }
    const OpResult emptied =
        run_admin_client(request.layout, restore_target_batch(request.database, exists), request.db_settings,
                         request.admin_password, MissingClientText::TwoLines, runner);
    if (!emptied.ok) {
        outcome.error = emptied.message;
        return outcome;
    }
    // The old contents are gone by now. If this fails, the database may be empty or partly filled,
    // and the safety dump, if there was a database before, holds its former state.
    outcome.error = feed_dump(request, runner);
    return outcome;
}
