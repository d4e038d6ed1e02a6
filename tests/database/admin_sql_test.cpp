/*
 * Pins down the SQL text and the client call with which the MariaDB server is administered,
 * without needing a server. The first tests compare plain text functions: quoting, single
 * statements, whole batches and the reading of the client's output. The AdminClientTest fixture
 * then sends a small batch through run_admin_client with a scripted runner in the place of a real
 * process. The runner records each request and returns a prepared result, so the tests can check
 * arguments, environment, the password's path to the client and the message made from the outcome.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "database/admin_sql.h"
#include "fakes/scripted_tool_runner.h"
#include "support/temp_app_dir.h"

namespace {

// A raw name with its expected form as a backtick identifier and as a single-quoted literal. Each
// form doubles only what is special inside it: the backtick in an identifier, the quote and the
// backslash in a literal. So o'neil stays unchanged between backticks but becomes 'o''neil' as a
// literal.
struct QuotingCase {
    const char* raw;
    const char* identifier;
    const char* literal;
};

const QuotingCase QUOTING_CASES[] = {
    {"shop", "`shop`", "'shop'"},
    {"", "``", "''"},
    {"we`ird", "`we``ird`", "'we`ird'"},
    {"o'neil", "`o'neil`", "'o''neil'"},
    {"back\\slash", "`back\\slash`", "'back\\\\slash'"},
    // The backslash is doubled first, so the quote's own doubling is not undone by it.
    {"a\\'b", "`a\\'b`", "'a\\\\''b'"},
    {"Müller", "`Müller`", "'Müller'"},
    {"``", "``````", "'``'"},
};

TEST(SqlQuoting, QuotesIdentifiersAndLiterals) {
    for (const QuotingCase& c : QUOTING_CASES) {
        // The table holds UTF-8 bytes, so a Latin-1 conversion would break the ü of Müller.
        const QString raw = QString::fromUtf8(c.raw);
        EXPECT_EQ(sql_identifier(raw), QString::fromUtf8(c.identifier)) << c.raw;
        EXPECT_EQ(sql_literal(raw), QString::fromUtf8(c.literal)) << c.raw;
    }
}

// The command line has its own pair of quoting functions; running them over the same table keeps
// the two pairs from drifting apart.
TEST(SqlQuoting, CommandLineNamesQuoteByTheSameRules) {
    for (const QuotingCase& c : QUOTING_CASES) {
        const QString raw = QString::fromUtf8(c.raw);
        EXPECT_EQ(cli_sql_identifier(raw), QString::fromUtf8(c.identifier)) << c.raw;
        EXPECT_EQ(cli_sql_literal(raw), QString::fromUtf8(c.literal)) << c.raw;
    }
}

// In a GRANT the database name is a pattern in which _ and % are wildcards, so both get a
// backslash and a backslash in the name is doubled. Without that, a grant on my_app would also
// cover a database called myXapp. The literal member stays empty because this test compares
// identifiers only.
TEST(SqlQuoting, GrantNamesExactlyOneDatabase) {
    const QuotingCase cases[] = {
        {"shop", "`shop`", ""},
        {"my_app", "`my\\_app`", ""},
        {"%", "`\\%`", ""},
        {"50%_off", "`50\\%\\_off`", ""},
        {"back\\slash", "`back\\\\slash`", ""},
        {"we`ird_", "`we``ird\\_`", ""},
    };
    for (const QuotingCase& c : cases) {
        EXPECT_EQ(grant_database_identifier(QString::fromUtf8(c.raw)), QString::fromUtf8(c.identifier))
            << c.raw;
    }
    EXPECT_EQ(grant_statement(QStringLiteral("my_app"), QStringLiteral("u"), QStringLiteral("localhost")),
              QStringLiteral("GRANT ALL PRIVILEGES ON `my\\_app`.* TO 'u'@'localhost';"));
    // Creating the database takes the name as it is.
    EXPECT_EQ(
        create_database_statement(QStringLiteral("my_app")),
        QStringLiteral(
            "CREATE DATABASE IF NOT EXISTS `my_app` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"));
}

TEST(SqlQuoting, PasswordsAreMaskedInTheClientsEcho) {
    // The echoed statement holds the password as an SQL literal, here 'it''s\\secret' with the
    // quote and the backslash doubled. A search for the raw password would not find it, so the
    // masking has to cope with the quoted form.
    const QString password = QStringLiteral("it's\\secret");
    const QString echo =
        QStringLiteral("--------------\n") +
        create_account_statement(QStringLiteral("u"), QStringLiteral("h"), password) +
        QStringLiteral("\n--------------\nERROR 1470 (HY000) at line 1: String 'u' is too long");
    // The empty entry must not lead to any masking of its own: the error text at the end has to
    // come through unchanged.
    const QString masked = without_passwords(echo, {QString(), password});
    EXPECT_FALSE(masked.contains(QStringLiteral("secret")));
    // The mask has eight stars although the password has 11 characters, so it does not give the
    // length away.
    EXPECT_TRUE(masked.contains(QStringLiteral("IDENTIFIED BY '********';")));
    EXPECT_TRUE(masked.endsWith(QStringLiteral("ERROR 1470 (HY000) at line 1: String 'u' is too long")));
}

TEST(AdminSqlBatches, TemplatesAndBatches) {
    // IF NOT EXISTS turns the error for an existing database into a note, which @@warning_count
    // counts: the SELECT yields 1 if the database was there and 0 if it was created. It must
    // follow directly, because another statement in between would replace the count with its own.
    EXPECT_EQ(create_database_batch(QStringLiteral("my`db")),
              QStringLiteral("CREATE DATABASE IF NOT EXISTS `my``db` CHARACTER SET utf8mb4 COLLATE "
                             "utf8mb4_unicode_ci;\n"
                             "SELECT @@warning_count AS database_existed;\n"));
    // USE comes first: for a missing database nothing is created.
    EXPECT_EQ(account_dialog_batch(QStringLiteral("app"), QStringLiteral("pa'ss\\"),
                                   QStringLiteral("my_shop"), QStringLiteral("localhost")),
              QStringLiteral("USE `my_shop`;\n"
                             "CREATE USER IF NOT EXISTS 'app'@'localhost' IDENTIFIED BY 'pa''ss\\\\';\n"
                             "SELECT @@warning_count AS account_existed;\n"
                             "GRANT ALL PRIVILEGES ON `my\\_shop`.* TO 'app'@'localhost';\n"));
    // Root has a separate account entry for each host, so each host in the list gets its own ALTER
    // USER; an entry left out would keep its old password.
    EXPECT_EQ(
        root_password_batch({QStringLiteral("localhost"), QStringLiteral("::1")}, QStringLiteral("n'eu")),
        QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY 'n''eu';\n"
                       "ALTER USER 'root'@'::1' IDENTIFIED BY 'n''eu';\n"));

    // The last member is create_database. It starts as false and is switched on below, to show
    // that it only puts one statement in front of an otherwise equal batch.
    AccountProvisioning request{QStringLiteral("shop"), QStringLiteral("app"), QStringLiteral("Grüße"),
                                QStringLiteral("%"), false};
    // CREATE USER IF NOT EXISTS leaves the password of an existing account alone, so the ALTER
    // USER after it is what replaces it. For a new account the ALTER USER merely sets the same
    // password again.
    const QString account_part = QStringLiteral(
        "CREATE USER IF NOT EXISTS 'app'@'%' IDENTIFIED BY 'Grüße';\n"
        "ALTER USER 'app'@'%' IDENTIFIED BY 'Grüße';\n"
        "GRANT ALL PRIVILEGES ON `shop`.* TO 'app'@'%';\n");
    EXPECT_EQ(provisioning_batch(request), account_part);
    request.create_database = true;
    EXPECT_EQ(provisioning_batch(request),
              QStringLiteral("CREATE DATABASE IF NOT EXISTS `shop` CHARACTER SET utf8mb4 COLLATE "
                             "utf8mb4_unicode_ci;\n") +
                  account_part);
}

TEST(AdminSqlOutput, BatchColumnValuesWithTheClientsEscapesUndone) {
    // In batch mode the client writes tab, newline, NUL and backslash inside a value as escapes,
    // so that a row stays on one line. The output therefore has to be split into lines before the
    // escapes are undone; the other way round, the last host here would fall apart into two rows.
    const QString output = QStringLiteral("Host\n127.0.0.1\n::1\nlocal\\\\host\\tx\\ny\\0");
    EXPECT_EQ(batch_column(output, QStringLiteral("Host")),
              (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("::1"),
                           QStringLiteral("local\\host\tx\ny") + QChar(0)}));
    EXPECT_EQ(batch_column(QStringLiteral("database_existed\n1"), QStringLiteral("database_existed")),
              QStringList{QStringLiteral("1")});
    // No heading of that name, or no rows under it.
    EXPECT_TRUE(batch_column(QStringLiteral("Host\nlocalhost"), QStringLiteral("host")).isEmpty());
    EXPECT_TRUE(batch_column(QStringLiteral("Host"), QStringLiteral("Host")).isEmpty());
    EXPECT_TRUE(batch_column(QString(), QStringLiteral("Host")).isEmpty());
    // A value of the column is not taken for its heading.
    EXPECT_EQ(batch_column(QStringLiteral("Host\nlocalhost\nHost"), QStringLiteral("Host")),
              (QStringList{QStringLiteral("localhost"), QStringLiteral("Host")}));
}

// Error 1045 is a refused login. 1044 also reads "Access denied", but there the login worked and
// the account lacks rights on a database, which another password would not cure.
TEST(AdminSqlOutput, AccessDeniedIsTheServersRefusalOfThePassword) {
    EXPECT_TRUE(is_access_denied(QStringLiteral(
        "ERROR 1045 (28000): Access denied for user 'root'@'localhost' (using password: YES)")));
    EXPECT_FALSE(is_access_denied(QStringLiteral("ERROR 2002 (HY000): Can't connect to server")));
    EXPECT_FALSE(is_access_denied(QStringLiteral("ERROR 1044 (42000): Access denied for user to database")));
}

class AdminClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QDir().mkpath(app.layout().MARIADB_BIN_DIR);
        // An empty file is enough, since the scripted runner does not execute it. It has to exist,
        // though: a missing client is reported before the runner is asked.
        QFile client(app.layout().MARIADB_CLIENT_EXE);
        ASSERT_TRUE(client.open(QIODevice::WriteOnly));
        settings.database_host = QStringLiteral("127.0.0.5");
        settings.database_port = 3399;
    }

    // Uses the runner as it is at the time of the call, so a test assigns its script first and
    // calls this afterwards.
    OpResult run(const QString& admin_password, MissingClientText text = MissingClientText::OneLine) {
        return run_admin_client(app.layout(), QStringLiteral("SELECT 1;\n"), settings, admin_password, text,
                                runner);
    }

    TempAppDir app;
    DbSettings settings;
    ScriptedToolRunner runner;
};

// The arguments shared by runs with and without a password. The option-file argument is kept out
// because it differs between the two and has to stand before these. --protocol=tcp makes the
// client use the host and port instead of a local socket.
const QStringList CLIENT_ARGUMENTS = {
    QStringLiteral("--protocol=tcp"), QStringLiteral("-h"),
    QStringLiteral("127.0.0.5"),      QStringLiteral("-P"),
    QStringLiteral("3399"),           QStringLiteral("-u"),
    QStringLiteral("root"),           QStringLiteral("--default-character-set=utf8mb4"),
    QStringLiteral("--batch"),        QStringLiteral("--binary-mode")};

TEST_F(AdminClientTest, EmptyAdminPasswordPassesNothingAndReadsNoOptionFile) {
    const OpResult result = run(QString());
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(runner.requests.size(), 1);
    const ToolRun& request = runner.requests.first();
    EXPECT_EQ(request.program, app.layout().MARIADB_CLIENT_EXE);
    // The client accepts --no-defaults only as its first argument. It keeps option files on the
    // machine from supplying a password or another server.
    EXPECT_EQ(request.arguments, QStringList{QStringLiteral("--no-defaults")} + CLIENT_ARGUMENTS);
    EXPECT_TRUE(request.inherited_descriptors.isEmpty());
    EXPECT_TRUE(request.ends_with_caller);
    EXPECT_EQ(request.working_dir, app.layout().MARIADB_BIN_DIR);
    EXPECT_EQ(request.standard_input, QByteArray("SELECT 1;\n"));
    EXPECT_EQ(request.timeout_ms, 30000);
    EXPECT_TRUE(request.environment.isEmpty());
    // The client would take a password from MYSQL_PWD, so a value inherited from the caller's
    // environment must not reach it.
    EXPECT_EQ(request.removed_environment, QStringList{QStringLiteral("MYSQL_PWD")});
}

// Lists the veltrane-* files in the temporary directory, hidden ones included, so that a test can
// compare the names before and during a run.
QStringList temporary_option_files() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("veltrane-*")}, QDir::Files | QDir::Hidden);
}

TEST_F(AdminClientTest, AdminPasswordGoesThroughTheOnlyOptionFileNamedFirst) {
    // Picked for the option file's syntax: backslash, double quote and newline need escaping, #
    // would start a comment outside quotes, and ä shows the encoding.
    const QString password = QStringLiteral("a\\b\"c'd ä#\n");
    const QStringList files_before = temporary_option_files();
    QString option_path;
    QByteArray option_content;
    QFileDevice::Permissions option_permissions;
    QStringList files_during;
    // The option file can be read only while the client runs, so the script looks at it in the
    // client's place and keeps path, content and permissions for the checks after the run.
    runner = ScriptedToolRunner([&](const ToolRun& request) {
        // Cuts off the option's name: --defaults-file=/dev/fd/7 gives /dev/fd/7.
        option_path = request.arguments.value(0).mid(QStringLiteral("--defaults-file=").size());
        QFile file(option_path);
        if (file.open(QIODevice::ReadOnly)) {
            option_content = file.readAll();
        }
        option_permissions = QFileInfo(option_path).permissions();
        files_during = temporary_option_files();
        return ScriptedToolRunner::exited(0, QStringLiteral("  1\n"));
    });
    const OpResult result = run(password);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("1"));
    const ToolRun& request = runner.requests.first();
    ASSERT_TRUE(request.arguments.value(0).startsWith(QStringLiteral("--defaults-file=")));
    EXPECT_EQ(request.arguments.mid(1), CLIENT_ARGUMENTS);
    // Arguments are visible in the system's process list, so not even the beginning of the
    // password may appear in one.
    for (const QString& argument : request.arguments) {
        EXPECT_FALSE(argument.contains(QStringLiteral("a\\b"))) << argument.toStdString();
    }
    EXPECT_TRUE(request.environment.isEmpty());
    EXPECT_EQ(request.removed_environment, QStringList{QStringLiteral("MYSQL_PWD")});
    // In the file the newline has become the two characters \n, which keeps the value on one line.
    // The single quote needs no escape between double quotes.
    EXPECT_EQ(option_content, QStringLiteral("[client]\npassword=\"a\\\\b\\\"c'd ä#\\n\"\n").toUtf8());
#ifdef Q_OS_UNIX
    // Windows has no such bits; there the Windows layer's access list (tested with that layer) applies.
    EXPECT_EQ(option_permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    // Nothing on disk that a kill could leave behind: the client inherits a pipe.
    EXPECT_EQ(option_path, QStringLiteral("/dev/fd/%1").arg(request.inherited_descriptors.value(0, -2)));
    EXPECT_EQ(files_during, files_before);
#endif
    EXPECT_FALSE(QFileInfo::exists(option_path)) << "the option file must be gone after the run";
}

TEST_F(AdminClientTest, OptionFileIsRemovedAlsoWhenTheClientFails) {
    QString option_path;
    runner = ScriptedToolRunner([&](const ToolRun& request) {
        option_path = request.arguments.value(0).mid(QStringLiteral("--defaults-file=").size());
        // With only error_text set, the result stands for a client that never started; the removal
        // must not depend on a completed run.
        ToolResult result;
        result.error_text = QStringLiteral("execve failed");
        return result;
    });
    EXPECT_FALSE(run(QStringLiteral("geheim")).ok);
    // An empty path would pass the next check without proving anything.
    ASSERT_FALSE(option_path.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(option_path));
}

TEST_F(AdminClientTest, FailureTexts) {
    // The rows show how the message is chosen. After a failed exit the trimmed error output wins
    // over the standard output, which is used only if the former is empty; with both empty a fixed
    // text appears. A client that did not start or ran too long is named by its path, and the 30
    // seconds in that text are the 30000 ms of the request.
    struct Case {
        ToolResult result;
        QString message;
    };
    ToolResult not_started;
    not_started.error_text = QStringLiteral("No such file");
    ToolResult timed_out;
    timed_out.started = true;
    timed_out.timed_out = true;
    const QString client = QDir::toNativeSeparators(app.layout().MARIADB_CLIENT_EXE);
    const Case cases[] = {
        {ScriptedToolRunner::exited(1, QStringLiteral("out\n"),
                                    QStringLiteral("  ERROR 1045 (28000): Access denied\n")),
         QStringLiteral("ERROR 1045 (28000): Access denied")},
        {ScriptedToolRunner::exited(1, QStringLiteral(" only stdout \n")), QStringLiteral("only stdout")},
        {ScriptedToolRunner::exited(7), QStringLiteral("Unbekannter MariaDB-Fehler")},
        {not_started, client + QStringLiteral(" konnte nicht gestartet werden: No such file")},
        {timed_out,
         client + QStringLiteral(" wurde nach 30 Sekunden abgebrochen, weil es nicht fertig wurde.")},
    };
    for (const Case& c : cases) {
        // The lambda holds c by reference, which works because the run ends within the same pass
        // of the loop.
        runner = ScriptedToolRunner([&](const ToolRun&) { return c.result; });
        const OpResult result = run(QString());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
    }
}

TEST_F(AdminClientTest, MissingClientIsNamedOnOneOrTwoLines) {
    // Takes away the file that SetUp created; the directory stays.
    QFile::remove(app.layout().MARIADB_CLIENT_EXE);
    const QString client = QDir::toNativeSeparators(app.layout().MARIADB_CLIENT_EXE);
    EXPECT_EQ(run(QString(), MissingClientText::OneLine).message,
              QStringLiteral("MariaDB-Client fehlt: ") + client);
    EXPECT_EQ(run(QString(), MissingClientText::TwoLines).message,
              QStringLiteral("MariaDB-Client fehlt:\n") + client);
    EXPECT_TRUE(runner.requests.isEmpty());
}

}  // namespace
