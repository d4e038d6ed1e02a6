/*
 * Runs the subcommand that creates a database account, and the submit functions behind the
 * dialogs, against a real MariaDB server, then checks what the server lets the new account do. The
 * fixture writes server.ini and starts the server; a test then builds options, runs the subcommand
 * and compares exit code, printed text and the JSON result. Logins are tried through a separate
 * client run, so a wrong password in the result cannot confirm itself. The dialog functions
 * receive a runner that passes their SQL to the same server object. Runs within a test share one
 * result path, so a result has to be read before the next run.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "database/admin_sql.h"
#include "database/create_db_user.h"
#include "database/provisioning_forms.h"
#include "database/real_database_fixture.h"
#include "settings/config_store.h"
#include "settings/port_probe.h"

#include "support/create_db_user_run.h"

namespace {

// Starts with a running server whose root account has no password; tests that need one set it
// themselves.
class ProvisioningReal : public RealDatabaseTest {
  protected:
    // The order is fixed: the base class picks the free port, save_config writes it to server.ini,
    // and then the server starts. Saving earlier would send the subcommand to another port. The
    // check after the base call is needed because a skip or a fatal assertion leaves only the
    // function it occurs in.
    void SetUp() override {
        RealDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The subcommand reads the server's address from server.ini.
        save_config(app.layout(), {}, settings);
        // A fatal failure in here is recorded, and GoogleTest then leaves out the test body, so
        // tests may rely on an answering server.
        start_and_wait();
    }

    // Builds a request that also creates the database if needed. The host and the admin password
    // keep their defaults, and tests overwrite them where they matter. The relative output path
    // ends up below the application folder, where result_file() looks for it.
    CreateDbUserOptions options(const QString& database, const QString& user, const QString& password) const {
        CreateDbUserOptions o;
        o.database = database;
        o.user = user;
        o.password = password;
        o.create_database = true;
        o.output = QStringLiteral("results/out.json");
        return o;
    }

    // Reads the result of the latest run that wrote one. A file that cannot be opened gives a null
    // JSON value, not an empty object.
    nlohmann::ordered_json result_file() const {
        QFile file(app.path() + QStringLiteral("/results/out.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // Malformed JSON throws here, which fails the test instead of passing for an empty result.
        return nlohmann::ordered_json::parse(file.readAll().toStdString());
    }

    // Tries a real login with a trivial query. Any non-zero exit counts as false, also an
    // unreachable server, so a refused login says something about the password only next to one
    // that succeeds.
    bool logs_in(const QString& user, const QString& password) {
        return run_sql_as(app.layout(), settings.database_port, user, password, QStringLiteral("SELECT 1;\n"))
                   .exit_code == 0;
    }

    // Passes no admin password, so it works while root has none. Tests call it at most once, and
    // admin calls after it have to name the new password. The assertion ends this helper, not the
    // calling test.
    void set_root_password(const QString& password) {
        const OpResult result = server.run_admin_sql(
            QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY %1;\n").arg(sql_literal(password)));
        ASSERT_TRUE(result.ok) << result.message.toStdString();
    }
};

// Sends characters that are special in SQL through the whole path: a backtick in the database
// name, and quotes, a backslash and non-ASCII letters in the password. The C++ literal's double
// backslash is a single one in the password.
TEST_F(ProvisioningReal, AwkwardNamesAndPasswordArriveExactly) {
    const QString database = QStringLiteral("shop`2024");
    const QString password = QStringLiteral("it's a \\ back'slash – Grüße");
    ASSERT_EQ(run_subcommand(app.layout(), options(database, QStringLiteral("kunde"), password)).exit_code,
              0);

    const nlohmann::ordered_json result = result_file();
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["database"], database.toStdString());
    EXPECT_EQ(result["password"], password.toStdString());
    EXPECT_EQ(result["port"], settings.database_port);

    // Inside a quoted identifier a backtick is written twice, so shop`2024 becomes `shop``2024`.
    // Creating, inserting and selecting show that the grant reaches the database of exactly this
    // name.
    const ToolResult own = run_sql_as(app.layout(), settings.database_port, QStringLiteral("kunde"), password,
                                      QStringLiteral("CREATE TABLE `shop``2024`.artikel (id INT);\n"
                                                     "INSERT INTO `shop``2024`.artikel VALUES (7);\n"
                                                     "SELECT id FROM `shop``2024`.artikel;\n"));
    ASSERT_EQ(own.exit_code, 0) << own.standard_error.toStdString();
    // In batch mode the client prints the column name and then the rows, hence "id" above the 7;
    // trimmed() drops the final line break.
    EXPECT_EQ(own.standard_output.trimmed(), QStringLiteral("id\n7"));

    // Nowhere else.
    const ToolResult elsewhere = run_sql_as(app.layout(), settings.database_port, QStringLiteral("kunde"),
                                            password, QStringLiteral("CREATE DATABASE fremd;\n"));
    EXPECT_NE(elsewhere.exit_code, 0);
    const ToolResult system_table =
        run_sql_as(app.layout(), settings.database_port, QStringLiteral("kunde"), password,
                   QStringLiteral("CREATE TABLE mysql.fremd (id INT);\n"));
    EXPECT_NE(system_table.exit_code, 0);
    // This is the password cut off before the dash and the umlauts. If it logged in, the non-ASCII
    // end would have been lost on the way.
    EXPECT_FALSE(logs_in(QStringLiteral("kunde"), QStringLiteral("it's a \\ back'slash")));
}

// Both ways meet an account that exists already: the subcommand replaces its password, the dialog
// leaves it alone.
TEST_F(ProvisioningReal, SubcommandSetsANewPasswordWhileTheDialogKeepsTheOldOne) {
    ASSERT_EQ(run_subcommand(app.layout(),
                             options(QStringLiteral("app"), QStringLiteral("web"), QStringLiteral("erstes")))
                  .exit_code,
              0);
    // Proves that the first password worked, so that its refusal further down is an effect of the
    // second run.
    ASSERT_TRUE(logs_in(QStringLiteral("web"), QStringLiteral("erstes")));
    ASSERT_EQ(run_subcommand(app.layout(),
                             options(QStringLiteral("app"), QStringLiteral("web"), QStringLiteral("zweites")))
                  .exit_code,
              0);
    EXPECT_TRUE(logs_in(QStringLiteral("web"), QStringLiteral("zweites")));
    EXPECT_FALSE(logs_in(QStringLiteral("web"), QStringLiteral("erstes")));

    // The dialog function knows no server; the lambda carries its SQL to the running one. The
    // outcome is still Done, although "drittes" is not taken over, so the logins below have to
    // show which password holds.
    const FormOutcome outcome = submit_create_account(
        QStringLiteral("web"), QStringLiteral("drittes"), QStringLiteral("app"), QStringLiteral("localhost"),
        QString(), [&](const QString& sql, const QString& admin_password) {
            return server.run_admin_sql(sql, admin_password);
        });
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::Done) << outcome.text.toStdString();
    EXPECT_TRUE(logs_in(QStringLiteral("web"), QStringLiteral("zweites")));
    EXPECT_FALSE(logs_in(QStringLiteral("web"), QStringLiteral("drittes")));
}

// Compares the dialog texts with the state of the server, first for a new and a repeated database,
// then for a missing database, a new account and a repeated one.
TEST_F(ProvisioningReal, DialogsSayWhatTheServerDid) {
    const AdminSqlRunner run_sql = [&](const QString& sql, const QString& admin_password) {
        return server.run_admin_sql(sql, admin_password);
    };
    FormOutcome outcome = submit_create_database(QStringLiteral("laden"), QString(), run_sql);
    EXPECT_EQ(outcome.text, QStringLiteral("Datenbank 'laden' wurde angelegt."))
        << outcome.text.toStdString();
    // The same request again must count as done, but with a text that does not claim a creation.
    outcome = submit_create_database(QStringLiteral("laden"), QString(), run_sql);
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::Done);
    EXPECT_EQ(outcome.text,
              QStringLiteral("Die Datenbank 'laden' gibt es bereits; sie wurde nicht verändert."));

    // No account for a database that is not there.
    outcome = submit_create_account(QStringLiteral("kunde"), QStringLiteral("pw-1"), QStringLiteral("fehlt"),
                                    QStringLiteral("localhost"), QString(), run_sql);
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::RunFailed);
    EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Die Datenbank 'fehlt' gibt es nicht.")))
        << outcome.text.toStdString();
    EXPECT_FALSE(logs_in(QStringLiteral("kunde"), QStringLiteral("pw-1")));
    // A refused login could also come from an account with another password. Counting the rows for
    // 'kunde' shows that the failed request left no account behind; batch_column takes the value
    // below the heading n.
    const OpResult accounts =
        server.run_admin_sql(QStringLiteral("SELECT COUNT(*) AS n FROM mysql.user WHERE User = 'kunde';\n"));
    EXPECT_EQ(batch_column(accounts.message, QStringLiteral("n")), QStringList{QStringLiteral("0")});

    outcome = submit_create_account(QStringLiteral("kunde"), QStringLiteral("pw-1"), QStringLiteral("laden"),
                                    QStringLiteral("localhost"), QString(), run_sql);
    EXPECT_EQ(outcome.text, QStringLiteral("Benutzer 'kunde' wurde angelegt und auf 'laden' berechtigt."));
    // The repeated request brings pw-2, yet the login below still uses pw-1, which confirms the
    // promise in the text.
    outcome = submit_create_account(QStringLiteral("kunde"), QStringLiteral("pw-2"), QStringLiteral("laden"),
                                    QStringLiteral("localhost"), QString(), run_sql);
    EXPECT_EQ(outcome.text,
              QStringLiteral("Den Benutzer 'kunde' gab es bereits; sein Passwort bleibt unverändert. "
                             "Er wurde auf 'laden' berechtigt."));
    EXPECT_TRUE(logs_in(QStringLiteral("kunde"), QStringLiteral("pw-1")));
}

TEST_F(ProvisioningReal, AutoPasswordIsGeneratedAndWorks) {
    ASSERT_EQ(run_subcommand(app.layout(), options(QStringLiteral("app"), QStringLiteral("auto_user"),
                                                   QStringLiteral("auto")))
                  .exit_code,
              0);
    // The caller passed just the word "auto", so the result file is where the generated password
    // can be learned.
    const QString password = QString::fromStdString(result_file()["password"].get<std::string>());
    EXPECT_EQ(password.size(), 32);
    EXPECT_NE(password.compare(QStringLiteral("auto"), Qt::CaseInsensitive), 0);
    EXPECT_TRUE(logs_in(QStringLiteral("auto_user"), password));
}

TEST_F(ProvisioningReal, WrongAdminPasswordFailsWithTheClientsMessage) {
    // The umlaut and the double quote matter for the second run below, where this password has to
    // reach the server unchanged.
    set_root_password(QStringLiteral("Wurzel-ä\"1"));
    CreateDbUserOptions o = options(QStringLiteral("app"), QStringLiteral("web"), QStringLiteral("pw"));
    o.admin_password = QStringLiteral("falsch");
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 2);
    nlohmann::ordered_json result = result_file();
    EXPECT_EQ(result["success"], false);
    // Exactly two keys, success and error: a failed run reports neither account data nor a
    // password.
    EXPECT_EQ(result.size(), 2u);
    // 1045 is the server's code for a denied login. Finding it shows that the client's own message
    // reaches the result instead of a general text.
    EXPECT_NE(result["error"].get<std::string>().find("ERROR 1045 (28000)"), std::string::npos)
        << result.dump();

    o.admin_password = QStringLiteral("Wurzel-ä\"1");
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 0);
    EXPECT_EQ(result_file()["success"], true);
    EXPECT_TRUE(logs_in(QStringLiteral("web"), QStringLiteral("pw")));
}

// Runs three times per name: a new account, the same name at another host, and the first account
// again. Only the third run may report a replacement. The runs share the database "app", so an
// existing database must not make them fail.
TEST_F(ProvisioningReal, ARerunReplacesThePasswordAndSaysSo) {
    // Quotes and backslashes in the name: the question whether the account exists is quoted like the batch.
    for (const QString& user : {QStringLiteral("web"), QStringLiteral("o'brien \\ `x`")}) {
        SCOPED_TRACE(user.toStdString());
        const CreateDbUserRun first =
            run_subcommand(app.layout(), options(QStringLiteral("app"), user, QStringLiteral("erstes")));
        ASSERT_EQ(first.exit_code, 0) << first.err.toStdString();
        // For a new account the key is absent, not false, so the test asks whether it exists
        // instead of reading its value.
        EXPECT_FALSE(result_file().contains("replaced")) << result_file().dump();
        EXPECT_EQ(first.err, QString());

        // The same name at another host is another account.
        CreateDbUserOptions elsewhere = options(QStringLiteral("app"), user, QStringLiteral("anderes"));
        elsewhere.user_host = QStringLiteral("127.0.0.1");
        ASSERT_EQ(run_subcommand(app.layout(), elsewhere).exit_code, 0);
        EXPECT_FALSE(result_file().contains("replaced")) << result_file().dump();

        const CreateDbUserRun second =
            run_subcommand(app.layout(), options(QStringLiteral("app"), user, QStringLiteral("zweites")));
        ASSERT_EQ(second.exit_code, 0) << second.err.toStdString();
        EXPECT_EQ(result_file()["replaced"], true) << result_file().dump();
        // The notice shows the name as an SQL literal, so for web it reads 'web'@'localhost'.
        // Taking sql_literal() here keeps the expected text right for the name with quotes and
        // backslashes too.
        EXPECT_EQ(second.err, QStringLiteral("Das Konto %1@'localhost' bestand bereits; sein Passwort wurde "
                                             "ersetzt.\n")
                                  .arg(sql_literal(user)));
        EXPECT_TRUE(second.out.isEmpty());
        EXPECT_TRUE(logs_in(user, QStringLiteral("zweites")));
    }
}

// Without an output path, standard output is how the caller learns a generated password. The
// keyword is in capitals here and in small letters in the other test, and both have to work.
TEST_F(ProvisioningReal, WithoutAResultFileTheGeneratedPasswordIsPrinted) {
    CreateDbUserOptions o =
        options(QStringLiteral("app"), QStringLiteral("gedruckt"), QStringLiteral("AUTO"));
    o.output.clear();
    const CreateDbUserRun generated = run_subcommand(app.layout(), o);
    ASSERT_EQ(generated.exit_code, 0) << generated.err.toStdString();
    ASSERT_TRUE(generated.out.endsWith(QLatin1Char('\n')));
    // Removes just the line break. Trimming would also hide stray blanks around the password,
    // which a script reading the output would take as part of it.
    const QString password = generated.out.chopped(1);
    EXPECT_EQ(password.size(), 32);
    EXPECT_TRUE(logs_in(QStringLiteral("gedruckt"), password));

    // A password the caller gave is known to it already.
    o.password = QStringLiteral("bekannt");
    // The options are reused, so the account exists by now. The notice about it belongs on
    // standard error, and standard output stays empty.
    const CreateDbUserRun given = run_subcommand(app.layout(), o);
    ASSERT_EQ(given.exit_code, 0);
    EXPECT_TRUE(given.out.isEmpty());
    EXPECT_TRUE(given.err.startsWith(QStringLiteral("Das Konto 'gedruckt'@'localhost' bestand bereits")))
        << given.err.toStdString();
    EXPECT_TRUE(logs_in(QStringLiteral("gedruckt"), QStringLiteral("bekannt")));
}

TEST_F(ProvisioningReal, AFailureIsOneLineOnStderrWithTheResultsText) {
    set_root_password(QStringLiteral("Wurzel-9"));
    CreateDbUserOptions o = options(QStringLiteral("app"), QStringLiteral("web"), QStringLiteral("pw"));
    o.admin_password = QStringLiteral("falsch");
    const CreateDbUserRun refused = run_subcommand(app.layout(), o);
    EXPECT_EQ(refused.exit_code, 2);
    const QString error = QString::fromStdString(result_file()["error"].get<std::string>());
    EXPECT_TRUE(error.contains(QStringLiteral("ERROR 1045"))) << error.toStdString();
    // simplified() turns each run of white space, line breaks included, into one blank: "a\n b"
    // becomes "a b". An error of several lines in the JSON is therefore a single line here.
    EXPECT_EQ(refused.err, QStringLiteral("Fehler: ") + error.simplified() + QLatin1Char('\n'));
    EXPECT_TRUE(refused.out.isEmpty());
}

// A user name or database with wildcard characters: the account gets that one database and no other.
struct GrantCase {
    // Becomes the end of the test name, so it has to be unique and consist of letters, digits or
    // underscores.
    const char* label;
    QString database;
    // A different name that the database name would match if the server read it as a pattern.
    QString lookalike;
};

// GoogleTest finds this function through the type's namespace and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const GrantCase& c, std::ostream* out) {
    *out << c.label;
}

// Takes WithParamInterface instead of TestWithParam, because the fixture already derives from
// testing::Test and a second such base would make the class ambiguous.
class GrantReal : public ProvisioningReal, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(GrantReal, AccountTouchesOnlyTheNamedDatabase) {
    const GrantCase& c = GetParam();
    ASSERT_EQ(run_subcommand(app.layout(), options(c.database, QStringLiteral("genau"), QStringLiteral("pw")))
                  .exit_code,
              0);
    // The administrator creates the lookalike first. The account's failure there then comes from
    // missing rights, not from a missing database.
    ASSERT_TRUE(server.run_admin_sql(create_database_batch(c.lookalike)).ok);
    const auto as_account = [&](const QString& sql) {
        return run_sql_as(app.layout(), settings.database_port, QStringLiteral("genau"), QStringLiteral("pw"),
                          sql);
    };
    const ToolResult own =
        as_account(QStringLiteral("CREATE TABLE %1.t (id INT);\n").arg(sql_identifier(c.database)));
    EXPECT_EQ(own.exit_code, 0) << own.standard_error.toStdString();
    const ToolResult lookalike =
        as_account(QStringLiteral("CREATE TABLE %1.t (id INT);\n").arg(sql_identifier(c.lookalike)));
    EXPECT_NE(lookalike.exit_code, 0) << "the grant also covers " << c.lookalike.toStdString();
    // The last two checks look for rights beyond single databases: creating a new one, and reading
    // the server's account table.
    EXPECT_NE(as_account(QStringLiteral("CREATE DATABASE neu_angelegt;\n")).exit_code, 0);
    EXPECT_NE(as_account(QStringLiteral("SELECT COUNT(*) FROM mysql.global_priv;\n")).exit_code, 0);
}

// In a grant, _ stands for one character and % for any number, so an unescaped my_app would also
// cover myXapp. The last case is about the backslash itself: escaping just the underscore of a\_b
// gives a\\_b, a literal backslash followed by a wildcard, which matches a\xb.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, GrantReal,
    ::testing::Values(GrantCase{"Underscore", QStringLiteral("my_app"), QStringLiteral("myXapp")},
                      GrantCase{"Percent", QStringLiteral("%"), QStringLiteral("andere")},
                      GrantCase{"PercentInside", QStringLiteral("shop%"), QStringLiteral("shop2")},
                      GrantCase{"Backslash", QStringLiteral("a\\_b"), QStringLiteral("a\\xb")}),
    [](const auto& info) { return std::string(info.param.label); });

// A line break in the password must survive byte for byte. The last login leaves out the carriage
// return and has to fail, which rules out that it was dropped when the password was stored.
TEST_F(ProvisioningReal, PasswordWithCarriageReturnLineFeedLogsInAsGiven) {
    const QString password = QStringLiteral("a\r\nb");
    ASSERT_EQ(run_subcommand(app.layout(), options(QStringLiteral("app"), QStringLiteral("crlf"), password))
                  .exit_code,
              0);
    EXPECT_EQ(result_file()["password"], "a\r\nb");
    EXPECT_TRUE(logs_in(QStringLiteral("crlf"), password));
    EXPECT_FALSE(logs_in(QStringLiteral("crlf"), QStringLiteral("a\nb")));
}

#ifndef Q_OS_WIN
// The user's own option files (~/.my.cnf) are read by the client unless it is told to read ours alone.
class ProvisioningWithUserOptionFile : public ProvisioningReal {
  protected:
    void SetUp() override {
        ProvisioningReal::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(home.isValid());
        QFile cnf(home.path() + QStringLiteral("/.my.cnf"));
        ASSERT_TRUE(cnf.open(QIODevice::WriteOnly));
        // Every entry is wrong on purpose: a client that reads this file gets a false password,
        // user or port unless its own options override them.
        cnf.write("[client]\npassword=falsch\nuser=niemand\nport=1\n");
        cnf.close();
        previous_home = qgetenv("HOME");
        // Child processes inherit this environment, so clients started from now on look for their
        // option file here. The server was started before the change.
        qputenv("HOME", QFile::encodeName(home.path()));
    }
    void TearDown() override {
        qputenv("HOME", previous_home);
        ProvisioningReal::TearDown();
    }

    QTemporaryDir home;
    QByteArray previous_home;
};

TEST_F(ProvisioningWithUserOptionFile, AdminPasswordWinsOverTheUsersOptionFile) {
    CreateDbUserOptions o = options(QStringLiteral("app"), QStringLiteral("web"), QStringLiteral("pw"));
    // Without a root password the empty admin password must not pick up the file's either.
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 0) << result_file().dump();
    // From here on root needs a password. Exit code 0 shows that the one from the options was used
    // and not "falsch" from the file.
    set_root_password(QStringLiteral("Wurzel-5"));
    o.admin_password = QStringLiteral("Wurzel-5");
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 0) << result_file().dump();
    EXPECT_TRUE(logs_in(QStringLiteral("web"), QStringLiteral("pw")));
}
#endif

TEST_F(ProvisioningReal, PasswordsStayOutOfTheErrorTexts) {
    // A name longer than the server takes makes it refuse the statement, which the client then repeats.
    const QString long_name(200, u'n');
    CreateDbUserOptions o = options(QStringLiteral("app"), long_name, QStringLiteral("Klartext-4711"));
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 2);
    const std::string error = result_file()["error"].get<std::string>();
    // The server's message has to be there as well. Without this check an empty error text would
    // pass the search for the password.
    EXPECT_NE(error.find("ERROR"), std::string::npos) << error;
    EXPECT_EQ(error.find("Klartext-4711"), std::string::npos) << error;

    // The dialog takes its own way to the server, through run_admin_sql, so its text is checked
    // separately.
    const FormOutcome outcome = submit_create_account(
        long_name, QStringLiteral("Klartext-4711"), QStringLiteral("app"), QStringLiteral("localhost"),
        QString(), [&](const QString& sql, const QString& admin_password) {
            return server.run_admin_sql(sql, admin_password);
        });
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::RunFailed);
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("ERROR"))) << outcome.text.toStdString();
    EXPECT_FALSE(outcome.text.contains(QStringLiteral("Klartext-4711"))) << outcome.text.toStdString();
}

// The subcommand needs a running server and must report its absence. Error 2002 is the client's
// failure to connect, so the run got as far as trying.
TEST_F(ProvisioningReal, StoppedServerFailsAndIsNotStarted) {
    stop_and_follow(server);
    EXPECT_EQ(run_subcommand(app.layout(),
                             options(QStringLiteral("app"), QStringLiteral("web"), QStringLiteral("pw")))
                  .exit_code,
              2);
    const nlohmann::ordered_json result = result_file();
    EXPECT_EQ(result["success"], false);
    EXPECT_NE(result["error"].get<std::string>().find("ERROR 2002 (HY000)"), std::string::npos)
        << result.dump();
    // Asks the server object and the port as well, since a server started by the subcommand need
    // not be known to this object.
    EXPECT_FALSE(server.is_running());
    EXPECT_TRUE(port_is_free(QStringLiteral("127.0.0.1"), settings.database_port));
}

#ifdef Q_OS_LINUX
// The command lines of all processes that can be read right now.
QList<QByteArray> all_command_lines() {
    // Reads /proc, where the directories with numeric names are the processes. One that ends
    // between the listing and the opening is left out. The arguments in cmdline are separated by
    // zero bytes, so a text searched for must lie within a single argument.
    QList<QByteArray> lines;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString& pid : pids) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (file.open(QIODevice::ReadOnly)) {
            lines.append(file.readAll());
        }
    }
    return lines;
}

// Scans the process list in a second thread while a client runs, once by the way of the command
// line and once by that of the server object.
TEST_F(ProvisioningReal, AdminPasswordIsInNoCommandLineWhileTheClientRuns) {
    const QString admin_password = QStringLiteral("Kein-Argument-7f3e");
    set_root_password(admin_password);
    const QByteArray secret = admin_password.toUtf8();
    const QByteArray client_mark = QByteArray("--protocol=tcp");

    std::atomic<bool> done{false};
    std::atomic<int> client_sightings{0};
    std::atomic<int> password_sightings{0};
    std::thread scanner([&] {
        while (!done) {
            for (const QByteArray& line : all_command_lines()) {
                // The port belongs to this test's server, so together with the option it tells
                // these clients from those of other servers.
                if (line.contains(client_mark) && line.contains(QByteArray::number(settings.database_port))) {
                    ++client_sightings;
                }
                // Looks at every command line read, not just the client's, so a helper process
                // that was given the password would count too.
                if (line.contains(secret)) {
                    ++password_sightings;
                }
            }
        }
    });
    // The one-second sleep keeps the client alive long enough for the scan to meet it.
    const OpResult cli =
        run_cli_admin_sql(app.layout(), QStringLiteral("SELECT SLEEP(1);\n"), settings, admin_password);
    const OpResult gui = server.run_admin_sql(QStringLiteral("SELECT SLEEP(1);\n"), admin_password);
    // The flag has to be set before join(), or the loop would run on and join() would wait
    // forever. Nothing between the thread's start and this point may leave the test early, because
    // destroying a thread that was not joined ends the program.
    done = true;
    scanner.join();
    EXPECT_TRUE(cli.ok) << cli.message.toStdString();
    EXPECT_TRUE(gui.ok) << gui.message.toStdString();
    // Without a sighting of the client, zero sightings of the password would prove nothing.
    EXPECT_GT(client_sightings.load(), 0) << "the scan never saw the client run";
    EXPECT_EQ(password_sightings.load(), 0);
}
#endif

}  // namespace
