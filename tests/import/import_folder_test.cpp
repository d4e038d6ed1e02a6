/*
 * Runs ImportFolder over a temporary import folder with a fake in place of the database and the
 * instance control. A test sets how the fake behaves (db_running, sql_answer, on_start), drops
 * files, runs the pass and then reads the recorded calls and SQL, the instance list, server.ini,
 * the status line and what is left in the folder. A file that succeeds is deleted; one that fails
 * stays with a ".error" file beside it while the pass goes on. The fixture's references lead into
 * the fake and the settings, so both sides see the same state.
 */
#include "import/import_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "database/admin_sql.h"
#include "fakes/fake_import_targets.h"
#include "instances/denied_paths.h"
#include "platform/timestamps.h"
#include "settings/app_paths.h"
#include "settings/config_store.h"
#include "settings/server_settings.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

namespace {

const QString SKIPPED = QStringLiteral("Import übersprungen: MariaDB läuft nicht.");

// The web root "www" exists in each test, because SetUp creates www/shop below it.
Instance named(const QString& name, int port = 8000) {
    Instance inst;
    inst.name = name;
    inst.webroot = QStringLiteral("www");
    inst.port = port;
    return inst;
}

// The pass over a temporary application folder, with every operation of the manager recorded.
class ImportFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        create_working_folders(app.layout());
        // Most files name this folder as their web root. It has to exist, since a missing web root
        // fails the import.
        ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("www/shop")));
    }

    QString import_path(const QString& name) const { return QDir(app.layout().IMPORT_DIR).filePath(name); }

    // Returns the full path. The file is closed at the return, so the pass reads complete content.
    // An existing file of that name is overwritten, which the retry test relies on.
    QString drop(const QString& name, const QByteArray& content) {
        QFile file(import_path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return file.fileName();
    }

    // A folder of that name counts as present too.
    bool present(const QString& name) const { return QFileInfo::exists(import_path(name)); }
    QString error_text(const QString& name) const {
        return read_text(import_path(name + QStringLiteral(".error")));
    }
    // An absolute argument comes back unchanged, as QDir::filePath leaves it alone.
    QString base_file(const QString& relative) const { return QDir(app.path()).filePath(relative); }

    // Filtering by a plain string would match anywhere in an entry, so an instance named "start"
    // would turn "stop 0 start" into a start. The anchor and the escaped prefix limit the match to
    // the beginning.
    QStringList calls_starting(const QString& prefix) const {
        return calls.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)));
    }

    TempAppDir app;
    RecordingUi ui;
    ServerSettings settings{app.layout()};
    QList<Instance>& instances = settings.instances();
    DbSettings& db_settings = settings.db_settings();
    // Works on the settings' own list, so a recorded call can show index and name as they were at
    // that moment, e.g. "start 1 Mein Shop". The references below need this object and settings to
    // be built before them.
    FakeImportTargets targets{instances};
    bool& db_running = targets.db_running;
    std::set<int>& running = targets.running;
    std::function<OpResult(const QString& sql)>& sql_answer = targets.sql_answer;
    std::function<void(int index)>& on_start = targets.on_start;
    QStringList& calls = targets.calls;
    QStringList& sql_runs = targets.sql_runs;
    QStringList& admin_passwords = targets.admin_passwords;
    NoIndexKeyedState no_pools;
    InstanceList list{settings, no_pools};
    // The fake is passed twice, as database and as instance side. Both kinds of call therefore
    // land in one list, in the order in which they happened.
    ImportFolder folder{app.layout(), list, db_settings, ui, targets, targets};
};

TEST_F(ImportFolderTest, AnEmptyFolderTouchesNothing) {
    // Neither name ends in ".txt", and the error file of an earlier pass must not be taken for an
    // import file. With nothing to do, the pass does not even ask for the database.
    drop(QStringLiteral("notes.md"), "database=x");
    drop(QStringLiteral("old.txt.error"), "alt");
    folder.process_import_files();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(ui.status_history.isEmpty());
}

TEST_F(ImportFolderTest, WithoutRunningDatabaseEveryFileStaysWithoutErrorFile) {
    db_running = false;
    drop(QStringLiteral("inst.txt"), "name=Shop\nwebroot=www/shop\nport=8081");
    drop(QStringLiteral("db.txt"), "database=d\nuser=u\npassword=p");
    folder.process_import_files();
    // The database is asked for once for the pass, not once per file. inst.txt needs no SQL, yet
    // it waits as well, and without an error file because nothing is wrong with it.
    EXPECT_EQ(calls, QStringList{QStringLiteral("ensure")});
    EXPECT_EQ(ui.status, SKIPPED);
    EXPECT_TRUE(present(QStringLiteral("inst.txt")));
    EXPECT_TRUE(present(QStringLiteral("db.txt")));
    EXPECT_FALSE(present(QStringLiteral("inst.txt.error")));
    EXPECT_FALSE(present(QStringLiteral("db.txt.error")));
    EXPECT_TRUE(instances.isEmpty());
}

TEST_F(ImportFolderTest, FilesRunInNameOrderWithoutRegardToCase) {
    drop(QStringLiteral("B.txt"), "database=b\nuser=u\npassword=p");
    drop(QStringLiteral("a.txt"), "database=a\nuser=u\npassword=p");
    // The extension is matched without regard to case too. Plain character order would give B, a,
    // c instead of a, B, c.
    drop(QStringLiteral("c.TXT"), "database=c\nuser=u\npassword=p");
    folder.process_import_files();
    ASSERT_EQ(sql_runs.size(), 3);
    EXPECT_TRUE(sql_runs[0].contains(QStringLiteral("`a`")));
    EXPECT_TRUE(sql_runs[1].contains(QStringLiteral("`b`")));
    EXPECT_TRUE(sql_runs[2].contains(QStringLiteral("`c`")));
    EXPECT_EQ(ui.status, QStringLiteral("Import abgeschlossen: 3 Datei(en) erfolgreich importiert."));
    // Successful files are deleted, so the same collection that feeds a pass finds nothing more.
    EXPECT_TRUE(collect_import_files(app.layout().IMPORT_DIR).isEmpty());
}

TEST_F(ImportFolderTest, DatabaseBlockRunsTheProvisioningBatchAndWritesTheResult) {
    db_settings.database_host = QStringLiteral("127.0.0.1");
    db_settings.database_port = 3310;
    // Uses the second keys throughout. The password ends in a single backslash, the blanks around
    // r00t are cut off, and datenbank_anlegen is present but empty, which means false.
    drop(QStringLiteral("shop.txt"),
         "datenbank=shop_db\nbenutzer=shop\npasswort=gehe'im\\\ndb_user_host=%\nroot_passwort= r00t \n"
         "datenbank_anlegen=\nresult_file=out/ergebnis.json\n");
    folder.process_import_files();

    // The expected SQL comes from provisioning_batch itself, so this test fixes which fields reach
    // it and not the wording of the statements.
    AccountProvisioning expected;
    expected.database = QStringLiteral("shop_db");
    expected.user = QStringLiteral("shop");
    expected.password = QStringLiteral("gehe'im\\");
    expected.user_host = QStringLiteral("%");
    expected.create_database = false;
    EXPECT_EQ(sql_runs, QStringList{provisioning_batch(expected)});
    EXPECT_EQ(admin_passwords, QStringList{QStringLiteral("r00t")});
    // Host and port come from the database settings, not from the import file. In the JSON the
    // backslash of the password is doubled while the apostrophe stays as it is.
    EXPECT_EQ(read_text(base_file(QStringLiteral("out/ergebnis.json"))),
              with_line_ends(QStringLiteral(
                  "{\n  \"success\": true,\n  \"database\": \"shop_db\",\n  \"user\": \"shop\",\n"
                  "  \"password\": \"gehe'im\\\\\",\n  \"host\": \"127.0.0.1\",\n  \"port\": 3310,\n"
                  "  \"user_host\": \"%\"\n}")));
    EXPECT_FALSE(present(QStringLiteral("shop.txt")));
    // No instance was touched, so there is no reason to redraw the table.
    EXPECT_FALSE(calls.contains(QStringLiteral("refresh")));
}

TEST_F(ImportFolderTest, AutoPasswordIsGeneratedAndOnlyWrittenToTheResultFile) {
    // The word is recognised in any case: "auto" here, "AUTO" in the next file.
    drop(QStringLiteral("a.txt"), "database=d\nuser=u\npassword=auto\nresult_file=r.json");
    drop(QStringLiteral("b.txt"), "database=e\nuser=v\npassword=AUTO");
    folder.process_import_files();

    ASSERT_EQ(sql_runs.size(), 2);
    // The generated password has 32 characters from letters, digits, "_" and "-", none of which
    // needs escaping inside the SQL literal.
    const QRegularExpression generated(
        QStringLiteral("ALTER USER 'u'@'localhost' IDENTIFIED BY '([A-Za-z0-9_-]{32})'"));
    const QString password = generated.match(sql_runs[0]).captured(1);
    ASSERT_FALSE(password.isEmpty()) << sql_runs[0].toStdString();
    EXPECT_TRUE(read_text(base_file(QStringLiteral("r.json")))
                    .contains(QStringLiteral("\"password\": \"%1\"").arg(password)));
    // b.txt names no result file. Its password is generated all the same, and it is a different
    // one from that of a.txt.
    EXPECT_FALSE(sql_runs[1].contains(QStringLiteral("'AUTO'")));
    EXPECT_FALSE(sql_runs[1].contains(password));
    EXPECT_FALSE(ui.status_history.join(u'\n').contains(password));
    // Nothing but the requested result file may appear at the top of the application folder, so
    // the password was not written to another file there.
    EXPECT_EQ(QDir(app.path()).entryList(QDir::Files), QStringList{QStringLiteral("r.json")});
}

TEST_F(ImportFolderTest, GeneratedPasswordStaysOutOfTheErrorFileEvenWhenTheClientRepeatsTheBatch) {
    // The fake answers like a client that quotes the failing statement, which carries the password
    // in clear text.
    sql_answer = [](const QString& sql) {
        return OpResult::failure(QStringLiteral("ERROR 1064 near ") + sql);
    };
    drop(QStringLiteral("a.txt"), "database=d\nuser=u\npassword=Auto\nresult_file=r.json");
    folder.process_import_files();
    // The password is known nowhere else, so it is taken from the SQL the fake recorded. The size
    // check below makes sure that the pattern found it, as a search for an empty text would prove
    // nothing.
    const QString generated =
        QRegularExpression(QStringLiteral("IDENTIFIED BY '([^']+)'")).match(sql_runs[0]).captured(1);
    ASSERT_EQ(generated.size(), 32);
    const QString error = error_text(QStringLiteral("a.txt"));
    EXPECT_TRUE(error.startsWith(QStringLiteral("ERROR 1064 near ")));
    EXPECT_FALSE(error.contains(generated));
    EXPECT_TRUE(error.contains(QStringLiteral("IDENTIFIED BY '********'")));
    EXPECT_FALSE(QFileInfo::exists(base_file(QStringLiteral("r.json"))));
}

TEST_F(ImportFolderTest, GivenPasswordStaysOutOfTheOwnerOnlyErrorFile) {
    sql_answer = [](const QString& sql) {
        return OpResult::failure(QStringLiteral("ERROR 1470 near ") + sql);
    };
    // The apostrophe has to be escaped in the SQL, so the repeated statement need not hold the
    // password as the file spells it. Masking must work on the quoted form as well, and no piece
    // such as "Geheim" may be left over.
    drop(QStringLiteral("a.txt"), "database=d\nuser=u\npassword=Geheim'7\n");
    folder.process_import_files();
    const QString error = error_text(QStringLiteral("a.txt"));
    EXPECT_TRUE(error.startsWith(QStringLiteral("ERROR 1470 near ")));
    EXPECT_FALSE(error.contains(QStringLiteral("Geheim"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("IDENTIFIED BY '********'")));
#ifndef Q_OS_WIN
    // Neither the group nor others may read the error file. Windows is left out because these
    // permission bits do not describe access there.
    EXPECT_EQ(QFileInfo(import_path(QStringLiteral("a.txt.error"))).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
#endif
}

TEST_F(ImportFolderTest, InstanceBlockAppendsFiveFieldsSavesAndStarts) {
    // An entry that is already there makes the new one land at index 1, which also appears in the
    // recorded start.
    instances.append(named(QStringLiteral("Alt")));
    // An absolute result path is accepted too, and its folder "r" does not exist before the pass.
    drop(QStringLiteral("shop.txt"), "name= Mein Shop \nwebroot=www/shop\nport=8081\nresult_file=" +
                                         base_file(QStringLiteral("r/shop.json")).toUtf8());
    folder.process_import_files();

    ASSERT_EQ(instances.size(), 2);
    Instance expected;
    expected.name = QStringLiteral("Mein Shop");
    // The web root is stored with the separators of the platform, so the expected value has to be
    // converted the same way.
    expected.webroot = QDir::toNativeSeparators(QStringLiteral("www/shop"));
    expected.host = QStringLiteral("0.0.0.0");
    expected.port = 8081;
    expected.autostart = true;
    EXPECT_EQ(instances[1], expected);
    EXPECT_EQ(load_config(app.layout()).instances, instances);
    // The database is ensured even for a file without a database block. The table is refreshed
    // once, after the start, so it can show the outcome.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("ensure"), QStringLiteral("start 1 Mein Shop"),
                                  QStringLiteral("refresh")}));
    // On Windows the stored web root contains a backslash, which JSON writes doubled; elsewhere
    // the replacement changes nothing.
    EXPECT_EQ(read_text(base_file(QStringLiteral("r/shop.json"))),
              with_line_ends(
                  QStringLiteral("{\n  \"success\": true,\n  \"instance\": {\n    \"name\": \"Mein Shop\",\n"
                                 "    \"webroot\": \"%1\",\n    \"host\": \"0.0.0.0\",\n    \"port\": 8081,\n"
                                 "    \"autostart\": true\n  }\n}")
                      .arg(QString(expected.webroot).replace(u'\\', QStringLiteral("\\\\")))));
    EXPECT_EQ(ui.status, QStringLiteral("Import abgeschlossen: 1 Datei(en) erfolgreich importiert."));
}

TEST_F(ImportFolderTest, StartNowOffAndAutostartOffAreKept) {
    // The web root is given as an absolute path inside the application folder and must be stored
    // relative to it, as "www/shop".
    drop(QStringLiteral("shop.txt"),
         "instance_name=Shop\nweb_verzeichnis=" + base_file(QStringLiteral("www/shop")).toUtf8() +
             "\nbind_host=127.0.0.1\ninstance_port=9000\ninstance_autostart=nein\nstart_now=0");
    folder.process_import_files();
    ASSERT_EQ(instances.size(), 1);
    EXPECT_FALSE(instances[0].autostart);
    EXPECT_EQ(instances[0].host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(instances[0].webroot, QDir::toNativeSeparators(QStringLiteral("www/shop")));
    // start_now and autostart are independent settings: the first decides about a start in this
    // pass, the second is stored in the record. The file counts as imported without any start.
    EXPECT_TRUE(calls_starting(QStringLiteral("start")).isEmpty());
    EXPECT_FALSE(present(QStringLiteral("shop.txt")));
}

TEST_F(ImportFolderTest, SameNameInOtherCaseReplacesInPlaceAfterStoppingARunningInstance) {
    // The stored name carries blanks, so the comparison must trim the existing record as well as
    // the name from the file.
    Instance old{QStringLiteral("  Shop "),
                 QStringLiteral("www"),
                 QStringLiteral("127.0.0.1"),
                 8000,
                 false,
                 QStringLiteral("shop"),
                 QStringLiteral("https"),
                 QStringLiteral("https://shop.example")};
    // Both index 1 and index 2 match "SHOP" once trimmed and compared without case. Only the first
    // match is replaced; the later "shop" stays as it is.
    instances = {named(QStringLiteral("Erste")), old, named(QStringLiteral("shop"))};
    // Tells the fake that index 1 is running, which is what makes the pass stop it first.
    running = {1};
    drop(QStringLiteral("shop.txt"), "name=SHOP\nwebroot=www/shop\nport=8082\nstart_now=no");
    folder.process_import_files();

    ASSERT_EQ(instances.size(), 3);
    EXPECT_EQ(instances[1].name, QStringLiteral("SHOP"));
    EXPECT_EQ(instances[1].port, 8082);
    // The publication is nothing the file carries.
    EXPECT_EQ(instances[1].proxy_subdomain, QStringLiteral("shop"));
    EXPECT_EQ(instances[1].proxy_proto, QStringLiteral("https"));
    EXPECT_EQ(instances[1].proxy_url, QStringLiteral("https://shop.example"));
    EXPECT_EQ(instances[2].name, QStringLiteral("shop"));
    // The stop saw the old record; the save came after the replacement.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("ensure"), QStringLiteral("stop 1   Shop "),
                                  QStringLiteral("refresh")}));
}

// The editor's settings of an instance that an installer imports again stay; what the file names is taken.
TEST_F(ImportFolderTest, AReplacedInstanceKeepsWhatTheFileDoesNotCarry) {
    // Every value set here differs from what a new instance gets, so a field that was reset by
    // mistake would show.
    Instance old = named(QStringLiteral("Shop"));
    old.host = QStringLiteral("127.0.0.1");
    old.autostart = false;
    old.proxy_subdomain = QStringLiteral("shop");
    old.proxy_proto = QStringLiteral("https");
    old.proxy_url = QStringLiteral("https://shop.example");
    old.front_controller = QStringLiteral("app.php");
    old.php_settings = QStringLiteral("memory_limit = 64M");
    old.denied_paths = QStringLiteral("/private\n/config/settings.php");
    instances = {old};
    drop(QStringLiteral("shop.txt"), "name=shop\nwebroot=www/shop\nport=8082\nstart_now=no");
    folder.process_import_files();

    Instance expected = old;
    expected.name = QStringLiteral("shop");
    expected.webroot = QDir::toNativeSeparators(QStringLiteral("www/shop"));
    expected.host = QStringLiteral("0.0.0.0");
    expected.port = 8082;
    expected.autostart = true;
    ASSERT_EQ(instances.size(), 1);
    EXPECT_EQ(instances[0], expected);
    EXPECT_EQ(load_config(app.layout()).instances, instances);

    // A new instance starts from the defaults.
    drop(QStringLiteral("blog.txt"), "name=Blog\nwebroot=www/shop\nport=8083\nstart_now=no");
    // shop.txt was deleted by the first pass, so this one sees blog.txt alone.
    folder.process_import_files();
    ASSERT_EQ(instances.size(), 2);
    EXPECT_EQ(instances[1].front_controller, QStringLiteral("index.php"));
    EXPECT_EQ(instances[1].php_settings, QString());
    EXPECT_EQ(instances[1].denied_paths, QString());
    EXPECT_EQ(instances[1].proxy_subdomain, QString());
}

// A kept value is checked like the file's own, since the record goes into the Caddyfile whole.
TEST_F(ImportFolderTest, AKeptValueThatWouldChangeTheCaddyfileFailsTheFile) {
    Instance old = named(QStringLiteral("Shop"));
    // The quote and the line break would end the path and put a "respond" line of its own into the
    // configuration.
    old.denied_paths = QStringLiteral("/a\"\n\trespond 200");
    instances = {old};
    drop(QStringLiteral("shop.txt"), "name=Shop\nwebroot=www/shop\nport=8082");
    folder.process_import_files();
    // The check comes before the replacement, so the old record is still complete. The message is
    // the one read_denied_paths gives for the same text.
    EXPECT_EQ(instances, QList<Instance>{old});
    EXPECT_EQ(error_text(QStringLiteral("shop.txt")), read_denied_paths(old.denied_paths).problem);
    EXPECT_TRUE(calls_starting(QStringLiteral("start")).isEmpty());
}

TEST_F(ImportFolderTest, AStoppedInstanceIsReplacedWithoutStop) {
    instances = {named(QStringLiteral("Shop"))};
    drop(QStringLiteral("shop.txt"), "name=shop\nwebroot=www/shop\nport=8082");
    folder.process_import_files();
    // The running set is empty, so there is nothing to stop. The start names the index of the old
    // record and already the new name.
    EXPECT_TRUE(calls_starting(QStringLiteral("stop")).isEmpty());
    EXPECT_EQ(calls_starting(QStringLiteral("start")), QStringList{QStringLiteral("start 0 shop")});
}

// One broken import file and the exact text its error file must hold.
struct FailureCase {
    const char* what;
    QByteArray content;
    QString error;  // "{webroot}" stands for the resolved missing web root
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.what;
}

class ImportFailureTest : public ImportFolderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ImportFailureTest, FileStaysWithItsErrorFileAndNoResult) {
    const FailureCase& c = GetParam();
    // Each case also asks for a result file, so that its absence after the pass says something.
    // The added line does not make a block by itself.
    drop(QStringLiteral("bad.txt"), c.content + "\nresult_file=result.json");
    // Sorts after bad.txt, so its removal shows that the pass went on after the failure.
    drop(QStringLiteral("good.txt"), "database=ok\nuser=u\npassword=p");
    folder.process_import_files();

    // The message shows the resolved path, which depends on the temporary folder, so it can be
    // filled in only at run time.
    const QString missing = QDir::toNativeSeparators(resolve_app_path(app.layout(), QStringLiteral("fehlt")));
    EXPECT_EQ(error_text(QStringLiteral("bad.txt")),
              QString(c.error).replace(QStringLiteral("{webroot}"), missing));
    EXPECT_TRUE(present(QStringLiteral("bad.txt")));
    EXPECT_FALSE(QFileInfo::exists(base_file(QStringLiteral("result.json"))));
    EXPECT_FALSE(present(QStringLiteral("good.txt")));
    EXPECT_EQ(ui.status, QStringLiteral("Import: 1 erfolgreich, 1 mit Fehler."));
    EXPECT_TRUE(instances.isEmpty());
    EXPECT_TRUE(calls_starting(QStringLiteral("start")).isEmpty());
    // No statement for an empty account or database name reached the server.
    for (const QString& sql : sql_runs) {
        // Two single quotes before "@" would be an empty account name, two backticks an empty
        // database name. The list is not empty here, because good.txt has run its own batch.
        EXPECT_FALSE(sql.contains(QStringLiteral("''@")) || sql.contains(QStringLiteral("``")))
            << sql.toStdString();
    }
}

// Messages name a key as the file spells it, such as "BENUTZER", and fall back to the first key of
// the list when none is present, such as "password". An empty instance_port is passed over, so the
// message then speaks of "port". "passwort=" alone already opens a database block, because an
// empty password counts as given. Ports 0 and 65536 lie just outside 1 to 65535, while "80a" and
// "80.5" must fail as a whole and not be read as 80.
INSTANTIATE_TEST_SUITE_P(
    Texts, ImportFailureTest,
    ::testing::Values(
        FailureCase{"no block", "foo=bar\ncreate_database=1",
                    QStringLiteral("Die Importdatei enthält weder Datenbank- noch Instanzdaten.")},
        FailureCase{"database block without password", "database=d\nuser=u",
                    QStringLiteral("Für den Datenbankimport werden database, user und password benötigt.")},
        // An empty account name would be the anonymous account; no SQL runs for it.
        FailureCase{"empty account name", "database=d\nuser=\npassword=p",
                    QStringLiteral("Für den Datenbankimport werden database, user und password benötigt.")},
        FailureCase{"empty database name", "database=\nuser=u\npassword=p",
                    QStringLiteral("Für den Datenbankimport werden database, user und password benötigt.")},
        // Each key as the file wrote it, so that the user finds it there.
        FailureCase{"database block from a password alone", "passwort=",
                    QStringLiteral("Für den Datenbankimport werden database, user und passwort benötigt.")},
        FailureCase{
            "database block with aliases in any case", "Datenbank=d\nBENUTZER=u",
            QStringLiteral("Für den Datenbankimport werden Datenbank, BENUTZER und password benötigt.")},
        FailureCase{"instance block without port", "name=Shop\nwebroot=www/shop",
                    QStringLiteral("Für den Instanzimport werden name, webroot und instance_port benötigt.")},
        FailureCase{"instance block without web root", "Instanz_Name=Shop\nPort=8081",
                    QStringLiteral("Für den Instanzimport werden Instanz_Name, webroot und Port benötigt.")},
        FailureCase{"port from an empty instance_port and port",
                    "name=S\nwebroot=www/shop\ninstance_port=\nport=x",
                    QStringLiteral("port muss zwischen 1 und 65535 liegen.")},
        FailureCase{"instance_port as written", "name=S\nwebroot=www/shop\nInstance_Port=0",
                    QStringLiteral("Instance_Port muss zwischen 1 und 65535 liegen.")},
        FailureCase{"port 0", "name=S\nwebroot=www/shop\nport=0",
                    QStringLiteral("port muss zwischen 1 und 65535 liegen.")},
        FailureCase{"port 65536", "name=S\nwebroot=www/shop\nport=65536",
                    QStringLiteral("port muss zwischen 1 und 65535 liegen.")},
        FailureCase{"port not a number", "name=S\nwebroot=www/shop\nport=80a",
                    QStringLiteral("port muss zwischen 1 und 65535 liegen.")},
        FailureCase{"port with a fraction", "name=S\nwebroot=www/shop\nport=80.5",
                    QStringLiteral("port muss zwischen 1 und 65535 liegen.")},
        FailureCase{"missing web root", "name=S\nwebroot=fehlt\nport=8081",
                    QStringLiteral("Webroot nicht gefunden: {webroot}")},
        FailureCase{
            "host that would change the Caddyfile", "name=S\nwebroot=www/shop\nport=8081\nbind_host=a b {",
            QStringLiteral("Die Bind-Adresse 'a b {' ist ungültig.\n\nErlaubt sind eine IPv4-Adresse, eine "
                           "IPv6-Adresse oder ein DNS-Name. Leerzeichen, Klammern, Anführungszeichen, \"/\" "
                           "und Zeilenumbrüche sind nicht zulässig.")},
        FailureCase{"not valid UTF-8", "name=\xFF\nwebroot=www/shop\nport=8081",
                    QStringLiteral("Importdatei konnte nicht gelesen werden: Die Datei ist nicht in gültigem "
                                   "UTF-8 geschrieben.")}));

TEST_F(ImportFolderTest, WebRootWithBracesIsRefusedBeforeTheListChanges) {
    // The folder really exists, so the refusal comes from the braces and not from a missing web
    // root. In a Caddyfile, {$HOME} would be replaced by an environment variable.
    ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("www/{$HOME}")));
    drop(QStringLiteral("a.txt"), "name=S\nwebroot=www/{$HOME}\nport=8081");
    folder.process_import_files();
    EXPECT_EQ(error_text(QStringLiteral("a.txt")),
              QStringLiteral("Der Webroot-Pfad darf keine geschweiften Klammern { } enthalten."));
    EXPECT_TRUE(instances.isEmpty());
    // Nothing was saved either: the check comes before the list changes and before the
    // configuration is written.
    EXPECT_FALSE(QFileInfo::exists(app.layout().CONFIG_FILE));
}

TEST_F(ImportFolderTest, DatabaseWorkStaysWhenTheInstancePartFails) {
    drop(QStringLiteral("a.txt"),
         "database=d\nuser=u\npassword=AUTO\nname=S\nwebroot=fehlt\nport=8081\nresult_file=r.json");
    folder.process_import_files();
    // The database part runs before the instance part and is not undone when that one fails. The
    // file stays, so the next pass provisions again; no result file tells of the first half.
    EXPECT_EQ(sql_runs.size(), 1);
    EXPECT_TRUE(error_text(QStringLiteral("a.txt")).startsWith(QStringLiteral("Webroot nicht gefunden: ")));
    EXPECT_FALSE(QFileInfo::exists(base_file(QStringLiteral("r.json"))));
    EXPECT_TRUE(present(QStringLiteral("a.txt")));
}

TEST_F(ImportFolderTest, SqlFailureGivesTheClientTextAndNoInstanceWork) {
    // The text is passed on to the error file unchanged, without a prefix.
    sql_answer = [](const QString&) { return OpResult::failure(QStringLiteral("MariaDB läuft nicht.")); };
    drop(QStringLiteral("a.txt"), "database=d\nuser=u\npassword=p\nname=S\nwebroot=www/shop\nport=8081");
    folder.process_import_files();
    EXPECT_EQ(error_text(QStringLiteral("a.txt")), QStringLiteral("MariaDB läuft nicht."));
    // The instance block of the file is valid, so only the failed SQL can have kept the instance
    // from being added.
    EXPECT_TRUE(instances.isEmpty());
    EXPECT_EQ(ui.status, QStringLiteral("Import: 0 erfolgreich, 1 mit Fehler."));
}

TEST_F(ImportFolderTest, AFolderNamedTxtGetsAnErrorFileAndThePassGoesOn) {
    // A folder matches the name pattern like a file does. It is reported and left alone, and its
    // error file is placed next to it.
    ASSERT_TRUE(QDir(app.layout().IMPORT_DIR).mkdir(QStringLiteral("a.txt")));
    drop(QStringLiteral("b.txt"), "database=d\nuser=u\npassword=p");
    folder.process_import_files();
    EXPECT_EQ(error_text(QStringLiteral("a.txt")),
              QStringLiteral("Importdatei konnte nicht gelesen werden: %1 ist ein Ordner, keine Datei.")
                  .arg(QDir::toNativeSeparators(import_path(QStringLiteral("a.txt")))));
    EXPECT_TRUE(QFileInfo(import_path(QStringLiteral("a.txt"))).isDir());
    EXPECT_FALSE(present(QStringLiteral("b.txt")));
    EXPECT_EQ(ui.status, QStringLiteral("Import: 1 erfolgreich, 1 mit Fehler."));
}

TEST_F(ImportFolderTest, ResultFileThatCannotBeWrittenFailsTheFile) {
    // Puts a folder where the result file should go, so that writing it must fail.
    ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("taken/r.json")));
    drop(QStringLiteral("a.txt"), "database=d\nuser=u\npassword=p\nresult_file=taken/r.json");
    folder.process_import_files();
    EXPECT_FALSE(error_text(QStringLiteral("a.txt")).isEmpty());
    // The SQL has already run at this point, but the file counts as failed and stays, as its
    // result could not be delivered.
    EXPECT_TRUE(present(QStringLiteral("a.txt")));
    EXPECT_EQ(ui.status, QStringLiteral("Import: 0 erfolgreich, 1 mit Fehler."));
}

TEST_F(ImportFolderTest, ResultFileOverTheImportFileIsRefused) {
    const QString path =
        drop(QStringLiteral("a.txt"), "database=d\nuser=u\npassword=AUTO\nresult_file=import/a.txt");
    folder.process_import_files();
    EXPECT_EQ(error_text(QStringLiteral("a.txt")),
              QStringLiteral("Die Ergebnisdatei darf nicht die Importdatei selbst sein: %1")
                  .arg(QDir::toNativeSeparators(path)));
    // The refusal leaves the file as it was, so it can be corrected and tried again.
    EXPECT_EQ(read_text(path), QStringLiteral("database=d\nuser=u\npassword=AUTO\nresult_file=import/a.txt"));
}

TEST_F(ImportFolderTest, ResultFileOverServerIniIsRefusedBeforeAnyWork) {
    // Creates a server.ini whose bytes can be compared after the pass.
    save_config(app.layout(), {named(QStringLiteral("Alt"))}, db_settings);
    const QByteArray before = read_all(app.layout().CONFIG_FILE);
    drop(QStringLiteral("a.txt"), "database=d\nuser=u\npassword=p\nresult_file=server.ini");
    folder.process_import_files();
    EXPECT_TRUE(error_text(QStringLiteral("a.txt"))
                    .startsWith(QStringLiteral(
                        "Die Ergebnisdatei darf keine Datei des Anwendungsservers ersetzen: ")));
    // The target is checked before the database part, so a refused file leaves no account behind.
    EXPECT_TRUE(sql_runs.isEmpty());
    EXPECT_EQ(read_all(app.layout().CONFIG_FILE), before);
}

#ifdef Q_OS_UNIX
// Files that are no small regular file: each gets its error file at once, and the pass goes on.
struct SpecialFileCase {
    const char* label;
    // Creates the special file at the given path; the test calls it before the pass starts.
    std::function<void(const QString& path)> make;
    QString reason;  // the end of the error file's text
};

void PrintTo(const SpecialFileCase& c, std::ostream* out) {
    *out << c.label;
}

// The whole fixture of the folder tests is reused; only the parameter is added.
class ImportSpecialFileTest : public ImportFolderTest,
                              public ::testing::WithParamInterface<SpecialFileCase> {};

TEST_P(ImportSpecialFileTest, IsRefusedWithoutWaitingOrReadingItAll) {
    const QString path = import_path(QStringLiteral("special.txt"));
    GetParam().make(path);
    // An ordinary file that sorts after special.txt, to show that the pass gets that far.
    drop(QStringLiteral("z.txt"), "database=d\nuser=u\npassword=p\n");
    // Should the pass block in opening a FIFO, a writer comes by after a while and lets it go on.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        // Looks every 20 ms and gives up after 3000 ms of waiting. Once done is set, the loop ends
        // early.
        for (int waited = 0; waited < 3000 && !done; waited += 20) {
            QThread::msleep(20);
        }
        // O_NONBLOCK keeps this thread from hanging itself: opening a FIFO for writing without a
        // reader then fails at once. If the pass is blocked in its own open, this one succeeds and
        // releases it, and the close gives it the end of the file.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
    });
    folder.process_import_files();
    // Must come before the join, which would otherwise wait for the full three seconds. The join
    // itself is needed because destroying a joinable std::thread ends the program.
    done = true;
    rescue.join();
    // The text begins with a path that differs from run to run in some cases, so only its end is
    // compared.
    EXPECT_TRUE(error_text(QStringLiteral("special.txt")).endsWith(GetParam().reason))
        << error_text(QStringLiteral("special.txt")).toStdString();
    EXPECT_FALSE(present(QStringLiteral("z.txt")));
    EXPECT_EQ(ui.status, QStringLiteral("Import: 1 erfolgreich, 1 mit Fehler."));
}

// /dev/zero never ends, so reading it to the end would not return; opening a FIFO for reading
// waits for a writer. Both are refused by their kind, the third file by its size. The labels
// become part of the test names and therefore consist of letters only.
INSTANTIATE_TEST_SUITE_P(
    ImportFolder, ImportSpecialFileTest,
    ::testing::Values(
        SpecialFileCase{"Fifo",
                        [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path), 0600), 0); },
                        QStringLiteral(" ist keine gewöhnliche Datei.")},
        SpecialFileCase{
            "LinkToDevZero",
            [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
            QStringLiteral(" ist keine gewöhnliche Datei.")},
        SpecialFileCase{
            "OverOneMebibyte",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                // The padding extends a comment line to 1048577 bytes, one over the limit. The
                // keys before it are valid, so the size is the only reason to refuse the file.
                file.write(
                    QByteArray("database=d\nuser=u\npassword=p\n#").leftJustified(1024 * 1024 + 1, 'x'));
            },
            QStringLiteral("Die Datei ist größer als 1 MiB (1048576 Bytes) und wird nicht gelesen.")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ImportFolderTest, FileOfExactlyOneMebibyteIsRead) {
    // The same content at 1048576 bytes, exactly the limit, is accepted: the padding is a comment
    // and the block before it gives one batch.
    drop(QStringLiteral("a.txt"),
         QByteArray("database=d\nuser=u\npassword=p\n#").leftJustified(1024 * 1024, 'x'));
    folder.process_import_files();
    EXPECT_FALSE(present(QStringLiteral("a.txt")));
    EXPECT_EQ(sql_runs.size(), 1);
}
#endif

TEST_F(ImportFolderTest, ImportFileThatCannotBeDeletedFailsAfterItsWork) {
    // The start hands the file's place to a folder, which a file removal cannot take away.
    on_start = [this](int) {
        // Runs while the pass is working on a.txt, after the file was read and before it is
        // deleted. The subfolder keeps the new folder from being empty, so removing a plain
        // directory would fail as well.
        QFile::remove(import_path(QStringLiteral("a.txt")));
        QDir(app.layout().IMPORT_DIR).mkpath(QStringLiteral("a.txt/inhalt"));
    };
    drop(QStringLiteral("a.txt"), "name=S\nwebroot=www/shop\nport=8081");
    drop(QStringLiteral("b.txt"), "database=d\nuser=u\npassword=p");
    folder.process_import_files();
    EXPECT_TRUE(error_text(QStringLiteral("a.txt"))
                    .startsWith(QStringLiteral("Importdatei konnte nicht gelöscht werden: ")));
    // The work is not taken back when the deletion fails: the instance stays in the list, and the
    // table is still refreshed.
    EXPECT_EQ(instances.size(), 1);
    EXPECT_FALSE(present(QStringLiteral("b.txt")));
    EXPECT_EQ(ui.status, QStringLiteral("Import: 1 erfolgreich, 1 mit Fehler."));
    EXPECT_TRUE(calls.contains(QStringLiteral("refresh")));
}

TEST_F(ImportFolderTest, FailedSaveFailsTheFileButTheTableIsRefreshed) {
    // A folder where server.ini belongs cannot be replaced by the file.
    ASSERT_TRUE(QDir().mkpath(app.layout().CONFIG_FILE));
    drop(QStringLiteral("a.txt"), "name=S\nwebroot=www/shop\nport=8081");
    folder.process_import_files();
    EXPECT_TRUE(error_text(QStringLiteral("a.txt")).contains(QStringLiteral("server.ini")))
        << error_text(QStringLiteral("a.txt")).toStdString();
    // Saving comes before starting, so an instance that could not be saved is not started.
    EXPECT_TRUE(calls_starting(QStringLiteral("start")).isEmpty());
    // The refresh comes last even after a failure, so the table shows the list as the pass left
    // it.
    EXPECT_EQ(calls.last(), QStringLiteral("refresh"));
}

TEST_F(ImportFolderTest, ErrorFileIsReplacedOnRetryAndLeftWhenTheFileSucceeds) {
    drop(QStringLiteral("a.txt"), "database=d");
    // Stands for the error of an earlier pass. The comparison below covers the whole text, so the
    // new message must replace the old one and not be added to it.
    drop(QStringLiteral("a.txt.error"), "alter Fehler\n");
    folder.process_import_files();
    EXPECT_EQ(error_text(QStringLiteral("a.txt")),
              QStringLiteral("Für den Datenbankimport werden database, user und password benötigt."));

    // Overwrites the failed file with a complete one, as a user would after reading the error.
    drop(QStringLiteral("a.txt"), "database=d\nuser=u\npassword=p");
    folder.process_import_files();
    EXPECT_FALSE(present(QStringLiteral("a.txt")));
    // A success does not remove the old error file. An error file alone is therefore no sign of a
    // failure; the import file beside it is.
    EXPECT_TRUE(present(QStringLiteral("a.txt.error")));
}

}  // namespace

// What the window shows of a pass: every file with its outcome, also for an empty folder and a pass that
// found no running database; each pass replaces the last and is handed to the listener.
TEST_F(ImportFolderTest, EveryPassIsReportedWithEachFilesOutcome) {
    // Collects copies, so the earlier reports can still be compared after later passes have
    // replaced the stored one.
    QList<ImportPassReport> heard;
    folder.on_pass_done([&heard](const ImportPassReport& report) { heard.append(report); });
    // Before the first pass there is no report, which is different from a report without files.
    EXPECT_FALSE(folder.last_pass().has_value());

    drop(QStringLiteral("good.txt"), "database=ok\nuser=u\npassword=p");
    drop(QStringLiteral("bad.txt"), "name=S\nwebroot=www/shop\nport=0");
    // Refers to the report that ImportFolder itself stores, as the address comparison below shows.
    // It has to be read before the next pass replaces it.
    const ImportPassReport& report = folder.process_import_files();
    ASSERT_EQ(report.files.size(), 2);
    // The files appear in the order in which they ran, and the reported error is the same text as
    // in the error file.
    EXPECT_EQ(report.files[0].file_name, QStringLiteral("bad.txt"));
    EXPECT_EQ(report.files[0].error, QStringLiteral("port muss zwischen 1 und 65535 liegen."));
    EXPECT_EQ(report.files[0].error, error_text(QStringLiteral("bad.txt")));
    EXPECT_EQ(report.files[1].file_name, QStringLiteral("good.txt"));
    EXPECT_TRUE(report.files[1].imported());
    EXPECT_FALSE(report.skipped_without_database);
    EXPECT_TRUE(report.finished.isValid());
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].files.size(), 2);
    ASSERT_TRUE(folder.last_pass().has_value());
    EXPECT_EQ(&*folder.last_pass(), &report);

    // The failed file stays and fails again; nothing else is there.
    db_running = false;
    folder.process_import_files();
    ASSERT_EQ(heard.size(), 2);
    // bad.txt is still in the folder, but a skipped pass lists no files, because it did not look
    // into any of them.
    EXPECT_TRUE(heard[1].skipped_without_database);
    EXPECT_TRUE(heard[1].files.isEmpty());

    QFile::remove(import_path(QStringLiteral("bad.txt")));
    // The database is still reported as not running. With an empty folder it is not asked for, so
    // this pass counts as empty and not as skipped.
    folder.process_import_files();
    ASSERT_EQ(heard.size(), 3);
    EXPECT_FALSE(heard[2].skipped_without_database);
    EXPECT_TRUE(heard[2].files.isEmpty());
    EXPECT_TRUE(folder.last_pass()->files.isEmpty());
}
