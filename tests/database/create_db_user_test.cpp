/*
 * Checks how a database user is created from the command's options: the exact text of the result
 * file, the generated password, the result paths that are refused, and the exit codes. No server
 * takes part. Either the client program is missing, so that a run fails but still has to report
 * it, or a shell script takes the client's place and keeps its arguments and its input for
 * comparison. The tests expect exit code 2 for a failed run, and also for a run whose client
 * succeeded but whose result could not be written.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <functional>

#include "database/account_password.h"
#include "database/admin_sql.h"
#include "database/create_db_user.h"
#include "database/result_file.h"
#include "platform/timestamps.h"
#include "settings/app_paths.h"
#include "settings/config_store.h"
#include "support/create_db_user_run.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

namespace {

TEST(ResultFile, SuccessTextIsExact) {
    DbSettings settings;
    settings.database_host = QStringLiteral("127.0.0.1");
    settings.database_port = 3307;
    // ordered_json keeps members in the order they were added, so success must be set before
    // add_account_members for the text to match.
    nlohmann::ordered_json result;
    result["success"] = true;
    add_account_members(result, QStringLiteral("shop"), QStringLiteral("app"), QStringLiteral("Grüße\"\\"),
                        settings, QStringLiteral("localhost"));
    // Quote and backslash in the password are escaped, while the umlauts stay as UTF-8. The text
    // ends with the brace, without a line break after it.
    EXPECT_EQ(result_file_text(result), with_line_ends(QStringLiteral("{\n"
                                                                      "  \"success\": true,\n"
                                                                      "  \"database\": \"shop\",\n"
                                                                      "  \"user\": \"app\",\n"
                                                                      "  \"password\": \"Grüße\\\"\\\\\",\n"
                                                                      "  \"host\": \"127.0.0.1\",\n"
                                                                      "  \"port\": 3307,\n"
                                                                      "  \"user_host\": \"localhost\"\n"
                                                                      "}")
                                                           .toUtf8()));
}

TEST(ResultFile, FailureTextIsExact) {
    nlohmann::ordered_json result;
    result["success"] = false;
    result["error"] = "ERROR 2002 (HY000): Can't connect to server on '127.0.0.1' (115)";
    EXPECT_EQ(result_file_text(result),
              with_line_ends("{\n  \"success\": false,\n  \"error\": \"ERROR 2002 (HY000): Can't connect to "
                             "server on '127.0.0.1' (115)\"\n}"));

    // A line break inside a value stays escaped; only the file's own lines take the platform's line end.
    result["error"] = "ERROR 1064 (42000)\nat line 1";
    EXPECT_EQ(result_file_text(result),
              with_line_ends("{\n  \"success\": false,\n  \"error\": \"ERROR 1064 (42000)\\nat line 1\"\n}"));
}

TEST(AccountPassword, AutoInAnyCase) {
    for (const char* text : {"AUTO", "auto", "Auto", "aUtO"}) {
        EXPECT_TRUE(is_auto_password(QString::fromLatin1(text))) << text;
    }
    // Nothing is trimmed: "AUTO " with its space is an ordinary password, and so is the empty text
    // as far as this function goes.
    for (const char* text : {"", "AUTO ", " auto", "automatic"}) {
        EXPECT_FALSE(is_auto_password(QString::fromLatin1(text))) << text;
    }
}

TEST(AccountPassword, GeneratedPasswordsAreUrlSafeBase64Of24Bytes) {
    // Base64 turns 3 bytes into 4 characters, so 24 bytes give exactly 32 and no padding. The URL
    // alphabet has - and _ in place of + and /.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString password = generate_account_password();
        ASSERT_TRUE(form.match(password).hasMatch()) << password.toStdString();
        const QByteArray decoded = QByteArray::fromBase64(password.toLatin1(), QByteArray::Base64UrlEncoding);
        EXPECT_EQ(decoded.size(), 24);
        seen.insert(password);
    }
    // A set drops duplicates, so 200 entries mean that no password came twice.
    EXPECT_EQ(seen.size(), 200);
}

// Result paths that name a file the manager keeps for itself, and how each is written.
struct OwnedPathCase {
    const char* label;
    // A function instead of a fixed text, because absolute paths depend on the temporary folder,
    // which exists only once the test has been set up.
    std::function<QString(const AppLayout&)> path;
};

// GoogleTest finds this by its name and prints the label; without it a failing parameter would
// appear as raw bytes.
void PrintTo(const OwnedPathCase& c, std::ostream* out) {
    *out << c.label;
}

class ResultPathTest : public ::testing::TestWithParam<OwnedPathCase> {
  protected:
    TempAppDir app;
};

TEST_P(ResultPathTest, OwnedFileIsRefusedAndLeftAlone) {
    const QString output = GetParam().path(app.layout());
    // output may be relative or contain dots. The file that has to survive is the one the path
    // leads to.
    const QString target = resolve_app_path(app.layout(), output);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    try {
        // Must throw before the target is opened for writing, as opening alone could empty it.
        write_result_file(app.layout(), output, nlohmann::ordered_json{{"success", true}});
        FAIL() << "written";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("Die Ergebnisdatei darf keine Datei des Anwendungsservers ersetzen: ")))
            << error.message().toStdString();
    }
    EXPECT_EQ(read_all(target), QByteArray("kept"));

    CreateDbUserOptions o;
    o.database = QStringLiteral("shop");
    o.user = QStringLiteral("app");
    o.output = output;
    // The same path through the whole subcommand. The refusal is itself a failure to report, and
    // that report must not replace the owned file either.
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 2);
    EXPECT_EQ(read_all(target), QByteArray("kept"));
}

// The first three cases name the same file as a relative path, through a parent folder and
// absolutely, so comparing the given text would not be enough: logs/../server.ini leads to
// server.ini. The last one lies deep inside the data folder.
INSTANTIATE_TEST_SUITE_P(
    ResultFile, ResultPathTest,
    ::testing::Values(
        OwnedPathCase{"ServerIniRelative", [](const AppLayout&) { return QStringLiteral("server.ini"); }},
        OwnedPathCase{"ServerIniThroughDots",
                      [](const AppLayout&) { return QStringLiteral("logs/../server.ini"); }},
        OwnedPathCase{"ServerIniAbsolute", [](const AppLayout& l) { return l.CONFIG_FILE; }},
        OwnedPathCase{"VpnIni", [](const AppLayout& l) { return l.VPN_CONFIG_FILE; }},
        OwnedPathCase{"PhpIni", [](const AppLayout&) { return QStringLiteral("php/php.ini"); }},
        OwnedPathCase{"PhpMyAdminConfig", [](const AppLayout& l) { return l.PHPMYADMIN_CONFIG; }},
        OwnedPathCase{"PhpMyAdminSecret",
                      [](const AppLayout&) { return QStringLiteral(".phpmyadmin_secret"); }},
        OwnedPathCase{"PrivateKey", [](const AppLayout& l) { return l.VPN_PRIVATE_KEY; }},
        OwnedPathCase{"PublicKey", [](const AppLayout& l) { return l.VPN_PUBLIC_KEY; }},
        OwnedPathCase{"TunnelConfig", [](const AppLayout& l) { return l.VPN_TUNNEL_CONF; }},
        OwnedPathCase{"InsideTheDataFolder",
                      [](const AppLayout&) { return QStringLiteral("database/data/mysql/user.frm"); }}),
    [](const auto& info) { return std::string(info.param.label); });

#ifndef Q_OS_WIN
TEST(ResultFile, LinkToAnOwnedFileIsRefused) {
    TempAppDir app;
    // The name out.json is harmless in itself; only following the link shows that writing to it
    // would hit the configuration.
    ASSERT_TRUE(QFile::link(app.layout().CONFIG_FILE, app.path() + QStringLiteral("/out.json")));
    EXPECT_THROW(check_result_path(app.layout(), QStringLiteral("out.json")), AppError);
    // Here the link is a folder on the way, not the file itself: base/server.ini is again the
    // application's server.ini.
    ASSERT_TRUE(QFile::link(app.path(), app.path() + QStringLiteral("/base")));
    EXPECT_THROW(check_result_path(app.layout(), QStringLiteral("base/server.ini")), AppError);
    // A link in the path is no reason to refuse. What counts is where the path ends.
    EXPECT_NO_THROW(check_result_path(app.layout(), QStringLiteral("base/results/out.json")));
}
#endif

// Without a client the run fails at once; this exercises the subcommand's result handling without a server.
class CreateDbUserWithoutClient : public ::testing::Test {
  protected:
    // Password, host and output keep their defaults, and each test sets what it needs.
    CreateDbUserOptions options() const {
        CreateDbUserOptions o;
        o.database = QStringLiteral("shop");
        o.user = QStringLiteral("app");
        return o;
    }
    TempAppDir app;
};

TEST_F(CreateDbUserWithoutClient, FailureWritesTheErrorIntoARelativeResultFile) {
    CreateDbUserOptions o = options();
    // Relative to the application folder, with folders that the writer has to create.
    o.output = QStringLiteral("results/deep/er.json");
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 2);
    const QString path = app.path() + QStringLiteral("/results/deep/er.json");
    const QString client = QDir::toNativeSeparators(app.layout().MARIADB_CLIENT_EXE);
    // On Windows the client's path contains backslashes, which JSON doubles, so the expected text
    // needs the same treatment.
    const QString expected =
        QStringLiteral("{\n  \"success\": false,\n  \"error\": \"MariaDB-Client fehlt: %1\"\n}")
            .arg(QString(client).replace(QStringLiteral("\\"), QStringLiteral("\\\\")));
    EXPECT_EQ(read_all(path), with_line_ends(expected.toUtf8()));
#ifndef Q_OS_WIN
    // The result file can hold a password, so neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
#endif
}

TEST_F(CreateDbUserWithoutClient, WithoutOutputNoFileIsWritten) {
    // Hidden entries are listed as well, so a leftover temporary file in this folder would be
    // noticed.
    const QStringList before =
        QDir(app.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(run_subcommand(app.layout(), options()).exit_code, 2);
    EXPECT_EQ(QDir(app.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

TEST_F(CreateDbUserWithoutClient, UnwritableResultFileEndsWithExitCode2) {
    // A folder where the file should be: the result cannot be written.
    QDir().mkpath(app.path() + QStringLiteral("/blocked.json"));
    CreateDbUserOptions o = options();
    o.output = app.path() + QStringLiteral("/blocked.json");
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 2);
    // The folder is still there: the attempt to write did not replace it.
    EXPECT_TRUE(QFileInfo(o.output).isDir());
}

#ifndef Q_OS_WIN
// A stand-in client that succeeds and keeps what it was given, so the subcommand's success path runs
// without a server.
class CreateDbUserWithFakeClient : public CreateDbUserWithoutClient {
  protected:
    void SetUp() override {
        QDir().mkpath(app.layout().MARIADB_BIN_DIR);
        QFile client(app.layout().MARIADB_CLIENT_EXE);
        ASSERT_TRUE(client.open(QIODevice::WriteOnly));
        // The script writes one argument to a line into args and copies its whole input to stdin.
        // The second file is thus the SQL that the subcommand sent, and its existence shows that
        // the client ran.
        client.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1/args'\ncat > '%1/stdin'\n")
                         .arg(app.path())
                         .toUtf8());
        // Closed before it is used: the content has to be on disk, and Linux refuses to run a file
        // that is still open for writing.
        client.close();
        client.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        DbSettings settings;
        // The port has to turn up in the client's arguments and in the result, which shows that
        // the subcommand reads the saved configuration.
        settings.database_port = 3317;
        save_config(app.layout(), {}, settings);
    }
};

TEST_F(CreateDbUserWithFakeClient, AutoPasswordIsGeneratedAndReported) {
    CreateDbUserOptions o = options();
    // Lower case on purpose, since the word counts in any case.
    o.password = QStringLiteral("auto");
    o.create_database = true;
    o.user_host = QStringLiteral("%");
    o.output = QStringLiteral("out.json");
    ASSERT_EQ(run_subcommand(app.layout(), o).exit_code, 0);

    const nlohmann::ordered_json result =
        nlohmann::ordered_json::parse(read_all(app.path() + QStringLiteral("/out.json")).toStdString());
    // The password is made during the run, so the result file is the only place to learn it. The
    // checks below are built on this value.
    const QString password = QString::fromStdString(result["password"].get<std::string>());
    EXPECT_EQ(password.size(), 32);
    nlohmann::ordered_json expected;
    expected["success"] = true;
    DbSettings settings;
    settings.database_port = 3317;
    add_account_members(expected, QStringLiteral("shop"), QStringLiteral("app"), password, settings,
                        QStringLiteral("%"));
    // Compares the whole file, so a member that is missing, added or out of order would fail too.
    EXPECT_EQ(read_all(app.path() + QStringLiteral("/out.json")), result_file_text(expected));

    AccountProvisioning request{QStringLiteral("shop"), QStringLiteral("app"), password, QStringLiteral("%"),
                                true};
    // The batch built with the reported password equals what the client received, so the account
    // really gets the password that the caller is told.
    EXPECT_EQ(QString::fromUtf8(read_all(app.path() + QStringLiteral("/stdin"))),
              provisioning_batch(request));
    // No administrator password was given, so the list starts with --no-defaults and has no
    // password option. The batch arrives on standard input and does not show among the arguments.
    EXPECT_EQ(QString::fromUtf8(read_all(app.path() + QStringLiteral("/args"))),
              QStringLiteral("--no-defaults\n--protocol=tcp\n-h\n127.0.0.1\n-P\n3317\n-u\nroot\n"
                             "--default-character-set=utf8mb4\n--batch\n--binary-mode\n"));
}

TEST_F(CreateDbUserWithFakeClient, EmptyNamesAreRefusedBeforeAnySql) {
    // One name is empty at a time, so each must be refused on its own.
    for (const auto& [user, database] :
         {std::pair{QString(), QStringLiteral("shop")}, std::pair{QStringLiteral("app"), QString()}}) {
        CreateDbUserOptions o = options();
        o.user = user;
        o.database = database;
        o.output = QStringLiteral("out.json");
        EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 2);
        const nlohmann::ordered_json result =
            nlohmann::ordered_json::parse(read_all(app.path() + QStringLiteral("/out.json")).toStdString());
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result["error"], "Benutzername und Datenbankname dürfen nicht leer sein.");
        EXPECT_FALSE(QFileInfo::exists(app.path() + QStringLiteral("/stdin"))) << "the client ran";
    }
}

TEST_F(CreateDbUserWithFakeClient, OptionValuesAreUsedUntrimmed) {
    CreateDbUserOptions o = options();
    o.database = QStringLiteral(" shop ");
    // With the leading space this is not the word for a generated password, so it is used
    // literally and reported with its space.
    o.password = QStringLiteral(" AUTO");
    o.output = QStringLiteral("out.json");
    ASSERT_EQ(run_subcommand(app.layout(), o).exit_code, 0);
    const nlohmann::ordered_json result =
        nlohmann::ordered_json::parse(read_all(app.path() + QStringLiteral("/out.json")).toStdString());
    EXPECT_EQ(result["database"], " shop ");
    EXPECT_EQ(result["password"], " AUTO");
}

TEST_F(CreateDbUserWithFakeClient, SuccessWithUnwritableResultFileEndsWithExitCode2) {
    QDir().mkpath(app.path() + QStringLiteral("/blocked.json"));
    CreateDbUserOptions o = options();
    o.password = QStringLiteral("Geheim");
    o.output = QStringLiteral("blocked.json");
    // The account exists by now, but a caller that asked for a result file did not get one, so the
    // run counts as failed.
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 2);
    // The same run without a result file ends with 0, so the 2 before came from the file alone.
    o.output.clear();
    EXPECT_EQ(run_subcommand(app.layout(), o).exit_code, 0);
}
#endif

}  // namespace
