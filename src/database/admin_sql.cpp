/*
 * Builds the SQL for databases, accounts and root passwords, runs it through MariaDB's
 * command-line client and reads the client's answers. The statement builders quote raw values, and
 * the batch builders join their statements in the order the server must see them. run_admin_client
 * sends a batch over standard input, after add_admin_login has put the login in front of the other
 * arguments. batch_column and account_exists_answer read the printed text.
 */
#include "database/admin_sql.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

#include "platform/secret_file.h"

namespace {

const QString PASSWORD_VARIABLE = QStringLiteral("MYSQL_PWD");

// An option-file value inside double quotes; the client's reader undoes exactly these escapes.
QString option_file_value(const QString& value) {
    // The quotes keep spaces at either end and a # inside the value, which the reader would
    // otherwise cut off. The password a"b is written as "a\"b".
    QString escaped;
    escaped.reserve(value.size() + 2);
    for (const QChar c : value) {
        switch (c.unicode()) {
            case '\\':
                escaped += QStringLiteral("\\\\");
                break;
            case '"':
                escaped += QStringLiteral("\\\"");
                break;
            case '\n':
                escaped += QStringLiteral("\\n");
                break;
            case '\r':
                escaped += QStringLiteral("\\r");
                break;
            case '\t':
                escaped += QStringLiteral("\\t");
                break;
            default:
                escaped += c;
        }
    }
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// One value of the client's batch output: it writes a backslash, a line break, a tab and a NUL escaped.
QString batch_value(const QString& field) {
    QString value;
    value.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash at the very end has nothing after it to escape and is kept, so the step to
        // the next character below stays inside the field.
        if (field[i] != u'\\' || i + 1 == field.size()) {
            value += field[i];
            continue;
        }
        switch (field[++i].unicode()) {
            case 'n':
                value += u'\n';
                break;
            case 't':
                value += u'\t';
                break;
            case '0':
                value += QChar(u'\0');
                break;
            // A doubled backslash ends here as a single one. Both characters are consumed
            // together, so an escaped backslash followed by the letter n does not turn into a line
            // break.
            default:
                value += field[i];
        }
    }
    return value;
}

}  // namespace

QString sql_identifier(const QString& value) {
    QString quoted = value;
    // The name a`b becomes `a``b`, so a backtick inside it cannot end the identifier early.
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

QString sql_literal(const QString& value) {
    QString quoted = value;
    // The value it's becomes 'it''s'. Neither replacement adds a character that the other one
    // looks for, so nothing is doubled twice.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString create_database_statement(const QString& database) {
    return QStringLiteral(
               "CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;")
        .arg(sql_identifier(database));
}

QString create_account_statement(const QString& user, const QString& host, const QString& password) {
    // All values go into a single arg call, which fills the places in one pass. With chained
    // calls, a password containing %1 or %2 would itself be taken for a place to fill.
    return QStringLiteral("CREATE USER IF NOT EXISTS %1@%2 IDENTIFIED BY %3;")
        .arg(sql_literal(user), sql_literal(host), sql_literal(password));
}

QString set_password_statement(const QString& user, const QString& host, const QString& password) {
    return QStringLiteral("ALTER USER %1@%2 IDENTIFIED BY %3;")
        .arg(sql_literal(user), sql_literal(host), sql_literal(password));
}

QString account_exists_query(const QString& user, const QString& host) {
    return QStringLiteral("SELECT COUNT(*) FROM mysql.user WHERE User = %1 AND Host = %2;")
        .arg(sql_literal(user), sql_literal(host));
}

std::optional<bool> account_exists_answer(const QString& output) {
    // The heading line, then the count.
    const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    // The answer COUNT(*), line break, 1 gives two lines. Empty output still splits into one empty
    // line, so it is refused here and not read as a missing account.
    if (lines.size() != 2) {
        return std::nullopt;
    }
    const QString count = lines.last().trimmed();
    if (count == QLatin1String("0") || count == QLatin1String("1")) {
        return count == QLatin1String("1");
    }
    return std::nullopt;
}

QString grant_database_identifier(const QString& database) {
    QString escaped;
    escaped.reserve(database.size() + 4);
    for (const QChar c : database) {
        // The database shop_1 is granted as `shop\_1`. Without the backslash the grant would also
        // cover names such as shopA1.
        if (c == u'\\' || c == u'_' || c == u'%') {
            escaped += u'\\';
        }
        escaped += c;
    }
    return sql_identifier(escaped);
}

QString grant_statement(const QString& database, const QString& user, const QString& host) {
    return QStringLiteral("GRANT ALL PRIVILEGES ON %1.* TO %2@%3;")
        .arg(grant_database_identifier(database), sql_literal(user), sql_literal(host));
}

QString without_passwords(QString text, const QStringList& passwords) {
    const QString masked = sql_literal(QStringLiteral("********"));
    for (const QString& password : passwords) {
        // An empty password would be searched for as '' and mask every empty literal in the text.
        if (!password.isEmpty()) {
            // The search is for the quoted form that the statement builders write. A password of
            // one letter therefore does not mask that letter throughout the message, and it's is
            // found as 'it''s'.
            text.replace(sql_literal(password), masked);
        }
    }
    return text;
}

QString admin_sql_batch(const QStringList& statements) {
    return statements.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString create_database_batch(const QString& database) {
    // @@warning_count reads the notes of the statement before it: IF NOT EXISTS notes an existing one.
    return admin_sql_batch({create_database_statement(database),
                            QStringLiteral("SELECT @@warning_count AS %1;").arg(DATABASE_EXISTED_COLUMN)});
}

QString account_dialog_batch(const QString& user, const QString& password, const QString& database,
                             const QString& user_host) {
    // The order matters: USE stops the batch before an account is made for a missing database, and
    // the warning count must follow CREATE USER directly, before the grant sets a count of its
    // own.
    return admin_sql_batch({QStringLiteral("USE %1;").arg(sql_identifier(database)),
                            create_account_statement(user, user_host, password),
                            QStringLiteral("SELECT @@warning_count AS %1;").arg(ACCOUNT_EXISTED_COLUMN),
                            grant_statement(database, user, user_host)});
}

QString root_hosts_query() {
    return admin_sql_batch({QStringLiteral("SELECT Host FROM mysql.user WHERE User = 'root';")});
}

QString root_password_batch(const QStringList& hosts, const QString& password) {
    QStringList statements;
    // An account is a user and host together, so each host needs its own statement. With no hosts
    // the batch is a lone line break and changes nothing.
    for (const QString& host : hosts) {
        statements << set_password_statement(QStringLiteral("root"), host, password);
    }
    return admin_sql_batch(statements);
}

QStringList batch_column(const QString& output, const QString& column) {
    const QStringList lines = output.split(u'\n');
    // The whole line must equal the column's name, so this suits a SELECT with a single column.
    // Lines printed before the heading are skipped.
    const qsizetype heading = lines.indexOf(column);
    if (heading < 0) {
        return {};
    }
    QStringList values;
    // Rows run until an empty line or the end of the output, so a batch must print nothing after
    // the column it is read for. Escapes are undone only after the split; a line break inside a
    // value therefore does not make two rows.
    for (qsizetype row = heading + 1; row < lines.size() && !lines[row].isEmpty(); ++row) {
        values << batch_value(lines[row]);
    }
    return values;
}

bool is_access_denied(const QString& error_text) {
    // The space after the number keeps longer numbers that begin with the same digits from
    // matching.
    return error_text.contains(QStringLiteral("ERROR 1045 "));
}

QString provisioning_batch(const AccountProvisioning& request) {
    QStringList statements;
    if (request.create_database) {
        statements << create_database_statement(request.database);
    }
    // CREATE USER IF NOT EXISTS leaves an existing account's password alone, and ALTER USER fails
    // for an account that does not exist. Together, in this order, they set the password in both
    // cases.
    statements << create_account_statement(request.user, request.user_host, request.password)
               << set_password_statement(request.user, request.user_host, request.password)
               << grant_statement(request.database, request.user, request.user_host);
    return admin_sql_batch(statements);
}

QString mariadb_failure_text(const ToolResult& result) {
    QString chosen = result.standard_error;
    if (chosen.isEmpty()) {
        chosen = result.standard_output;
    }
    if (chosen.isEmpty()) {
        chosen = QStringLiteral("Unbekannter MariaDB-Fehler");
    }
    return chosen.trimmed();
}

std::unique_ptr<SecretFile> add_admin_login(ToolRun& run, const DbSettings& db_settings,
                                            const QString& admin_password) {
    // An inherited variable would hand the program a password the caller did not give.
    run.removed_environment << PASSWORD_VARIABLE;
    // Either option comes first, or the program refuses it. Both keep it away from every other option
    // file (~/.my.cnf, /etc/mysql), whose password would otherwise win over ours.
    std::unique_ptr<SecretFile> option_file;
    QStringList login;
    if (admin_password.isEmpty()) {
        login << QStringLiteral("--no-defaults");
    } else {
        option_file = std::make_unique<SecretFile>(
            (QStringLiteral("[client]\npassword=") + option_file_value(admin_password) + QLatin1Char('\n'))
                .toUtf8());
        login << QStringLiteral("--defaults-file=") + option_file->path();
        // A descriptor of zero or more must be handed to the program, or it could not open the
        // path named above. A negative one means there is nothing to inherit.
        if (option_file->inherited_descriptor() >= 0) {
            run.inherited_descriptors << option_file->inherited_descriptor();
        }
    }
    // Without the explicit protocol, the client on Unix takes the host localhost to mean the local
    // socket and ignores the port.
    login << QStringLiteral("--protocol=tcp") << QStringLiteral("-h") << db_settings.database_host
          << QStringLiteral("-P") << QString::number(db_settings.database_port) << QStringLiteral("-u")
          << QStringLiteral("root");
    // Put in front and not appended: callers fill in their own arguments first, and the
    // option-file choice still ends up as the very first one.
    run.arguments = login + run.arguments;
    return option_file;
}

OpResult run_admin_client(const AppLayout& layout, const QString& sql, const DbSettings& db_settings,
                          const QString& admin_password, MissingClientText missing_text, ToolRunner& runner) {
    const QString client = layout.MARIADB_CLIENT_EXE;
    if (!QFileInfo(client).isFile()) {
        const QString separator =
            missing_text == MissingClientText::TwoLines ? QStringLiteral("\n") : QStringLiteral(" ");
        return OpResult::failure(QStringLiteral("MariaDB-Client fehlt:") + separator +
                                 QDir::toNativeSeparators(client));
    }

    ToolRun run;
    run.program = client;
    run.working_dir = layout.MARIADB_BIN_DIR;
    // The batch can hold passwords, so it goes through standard input and does not show up among
    // the program's arguments.
    run.standard_input = sql.toUtf8();
    run.timeout_ms = 30000;
    run.ends_with_caller = true;
    // Binary mode takes the batch byte for byte: a CR LF inside a password stays CR LF.
    run.arguments << QStringLiteral("--default-character-set=utf8mb4") << QStringLiteral("--batch")
                  << QStringLiteral("--binary-mode");
    // Declared outside the try block so that it lives until the function returns. Inside, it would
    // be destroyed before the client starts and reads the password.
    std::unique_ptr<SecretFile> option_file;
    try {
        option_file = add_admin_login(run, db_settings, admin_password);
    } catch (const AppError& error) {
        return OpResult::failure(error.message());
    }

    const ToolResult result = runner.run(run);
    // Checked before the exit code, which says something only about a program that started and
    // came to its own end.
    if (!result.started || result.timed_out) {
        return OpResult::failure(describe_run_failure(run, result));
    }
    if (result.exit_code != 0) {
        return OpResult::failure(mariadb_failure_text(result));
    }
    return {true, result.standard_output.trimmed()};
}

OpResult run_cli_admin_sql(const AppLayout& layout, const QString& sql, const DbSettings& db_settings,
                           const QString& admin_password) {
    ProcessToolRunner runner;
    return run_admin_client(layout, sql, db_settings, admin_password, MissingClientText::OneLine, runner);
}
