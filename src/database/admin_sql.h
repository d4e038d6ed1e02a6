#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/app_error.h"
#include "platform/tool_runner.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

// Quoting for every value that goes into an admin statement.
// Identifier: backticks doubled, the whole in backticks.
QString sql_identifier(const QString& value);
// String literal: backslashes doubled, then single quotes doubled, the whole in single quotes.
QString sql_literal(const QString& value);

// The command line's names for the very same quoting.
inline constexpr auto& cli_sql_identifier = sql_identifier;
inline constexpr auto& cli_sql_literal = sql_literal;

// The statement templates; values are passed raw and quoted here.
QString create_database_statement(const QString& database);
QString create_account_statement(const QString& user, const QString& host, const QString& password);
QString set_password_statement(const QString& user, const QString& host, const QString& password);
QString grant_statement(const QString& database, const QString& user, const QString& host);

// One row of one column, 1 when the account exists and 0 otherwise: whether a provisioning replaces a
// password or makes a new account.
QString account_exists_query(const QString& user, const QString& host);
// The client's batch-mode answer to account_exists_query; nothing for any other text.
std::optional<bool> account_exists_answer(const QString& output);

// The database part of a grant: "_" and "%" are wildcards there, so they and the backslash that escapes
// them are escaped, and the grant covers exactly the named database.
QString grant_database_identifier(const QString& database);

// Statements joined by line breaks, with a line break after the last one.
QString admin_sql_batch(const QStringList& statements);

// "Datenbank anlegen": the database alone, then the server's own word on whether it was there already
// (the note of IF NOT EXISTS, which follows the server's rules for the case of names).
QString create_database_batch(const QString& database);
// "Datenbank-Benutzer anlegen": only for a database that exists (USE fails otherwise, before anything is
// created); an existing account keeps its password, and the server's note says whether it existed.
QString account_dialog_batch(const QString& user, const QString& password, const QString& database,
                             const QString& user_host);
// The columns through which those batches report what was there before.
inline constexpr char DATABASE_EXISTED_COLUMN[] = "database_existed";
inline constexpr char ACCOUNT_EXISTED_COLUMN[] = "account_existed";

// "Root-Passwort festlegen": the hosts of every root account, then the new password for each of them, so
// no address a client comes from (localhost, 127.0.0.1, ::1, the machine's name) keeps the old one.
QString root_hosts_query();
QString root_password_batch(const QStringList& hosts, const QString& password);

// The values of one column in the client's batch output (a heading line, then one line per row), with
// the client's escapes undone. Empty when the output has no such column.
QStringList batch_column(const QString& output, const QString& column);
// Whether the server's error text is the refusal of the account's password.
bool is_access_denied(const QString& error_text);

// What the create-db-user subcommand and the import folder provision.
struct AccountProvisioning {
    QString database;
    QString user;
    QString password;
    QString user_host;
    bool create_database = false;
};
// The database when asked for, then the account, its password (also for an existing account) and the grant.
QString provisioning_batch(const AccountProvisioning& request);

// An error text with every password that a batch carried replaced by "********". In batch mode the
// client repeats a failing statement, and with it the quoted password.
QString without_passwords(QString text, const QStringList& passwords);

// How a missing client is named: the command line keeps it on one line, the window breaks the line.
enum class MissingClientText { OneLine, TwoLines };

class SecretFile;

// How every MariaDB program the manager runs (the client, mariadb-dump) logs in as the server's root
// account to the server that db_settings names: the login's options go first into run's arguments. The
// program reads no option file but ours: the admin password goes through it, never through the command
// line (on Unix the file is a pipe the program inherits, so nothing reaches the disk). An empty admin
// password passes nothing, and no option file is read at all. The returned file must live until the run
// has ended; none for an empty password. Throws AppError when the option file cannot be made.
std::unique_ptr<SecretFile> add_admin_login(ToolRun& run, const DbSettings& db_settings,
                                            const QString& admin_password);

// The trimmed message a failed MariaDB program left: its error output, else its output.
QString mariadb_failure_text(const ToolResult& result);

// Runs a batch as the server's root account through MariaDB's client, logged in by add_admin_login. The
// batch is taken byte for byte, and the client ends with its caller. On success the message holds the
// client's trimmed output.
OpResult run_admin_client(const AppLayout& layout, const QString& sql, const DbSettings& db_settings,
                          const QString& admin_password, MissingClientText missing_text, ToolRunner& runner);

// The command line's run: never starts the server and does not wait for it.
OpResult run_cli_admin_sql(const AppLayout& layout, const QString& sql, const DbSettings& db_settings,
                           const QString& admin_password = {});
