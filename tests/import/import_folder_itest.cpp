/*
 * Runs whole import passes and judges them from outside: by logging in to MariaDB with the
 * imported account, by fetching the instance's page over HTTP, and by what lies on disk
 * afterwards. The fixture builds the chain ImportFolder works on, from the settings through the
 * worker pool and Caddy up to the instance control. Each test drops its files, calls
 * process_import_files, waits with instance_commands_done and only then checks, since the state of
 * instances can be judged only once their commands are through.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "database/real_database_fixture.h"
#include "import/import_bindings.h"
#include "import/import_folder.h"
#include "instances/caddy_firewall.h"
#include "instances/instance_control.h"
#include "instances/instance_table.h"
#include "instances/job_process.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "instances/serving_stack.h"
#include "php/opcache.h"
#include "settings/config_store.h"
#include "settings/port_probe.h"
#include "settings/server_settings.h"
#include "support/instance_commands_done.h"
#include "support/manual_scheduler.h"
#include "support/test_files.h"
#include "support/unowned.h"

namespace {

// InstanceTable needs a view to draw on; this one discards the rows and reports no selection.
class NoTableView : public InstanceTableView {
  public:
    void show_rows(const QList<InstanceRow>&) override {}
    std::optional<QString> selected_id() const override { return std::nullopt; }
    void select_id(const QString&) override {}
};

// The pass wired as the window wires it, against the real MariaDB, php-cgi and Caddy of the provisioned
// runtime. Every instance, Caddy and the database are stopped after each test, whatever happened.
class ImportFolderReal : public RealDatabaseTest {
  protected:
    void SetUp() override {
        RealDatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here before the layout and settings are used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ensure_opcache_config(app.layout());
        // drop opens files in the import folder without creating it, so the folders must exist
        // before a test starts.
        create_working_folders(app.layout());
        // The result files name the server the pass provisioned on.
        server_settings.db_settings() = settings;
    }

    // Instances are stopped before the base class cleans up. An exception from the stop is
    // swallowed, because otherwise the base TearDown would not run.
    void TearDown() override {
        try {
            control.stop_all_instances();
        } catch (const std::exception&) {
        }
        RealDatabaseTest::TearDown();
    }

    QString import_path(const QString& name) const { return QDir(app.layout().IMPORT_DIR).filePath(name); }

    // Returns void because ASSERT_TRUE needs that; a failed open ends only this function, not the
    // calling test. The content is on disk at the end, when the file closes itself.
    void drop(const QString& name, const QString& content) {
        QFile file(import_path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.toUtf8());
    }

    // Gives a null value when the file cannot be opened, so callers check is_object before they
    // ask for a key. Text that is no JSON makes parse throw.
    nlohmann::json result_file(const QString& relative) const {
        QFile file(QDir(app.path()).filePath(relative));
        return file.open(QIODevice::ReadOnly) ? nlohmann::json::parse(file.readAll().toStdString())
                                              : nlohmann::json();
    }

    // Goes further than a login: the account must also be able to create and drop a table in the
    // database. The table is gone again afterwards, so the check can be repeated on the same
    // database.
    bool logs_in(const QString& user, const QString& password, const QString& database) {
        const ToolResult run =
            run_sql_as(app.layout(), settings.database_port, user, password,
                       QStringLiteral("USE `%1`;\nCREATE TABLE t (n INT);\nDROP TABLE t;\n").arg(database));
        return run.exit_code == 0;
    }

    QString page(int port) const {
        return QString::fromUtf8(http_get(QStringLiteral("http://127.0.0.1:%1/").arg(port)).body);
    }

    // Members are built in this order and destroyed in reverse. Most take references to earlier
    // ones, so moving one up would hand out a reference to an object that does not exist yet.
    ServerSettings server_settings{app.layout()};
    // The list inside server_settings, not a copy: Caddy, the table and the control work on the
    // same one, so tests see directly what a pass changed.
    QList<Instance>& instances = server_settings.instances();
    RecordingUrlOpener browser;
    PhpWorkerPool pool{app.layout()};
    NoCaddyFirewall firewall;
    ProcessToolRunner runner;
    // The firewall and the runner stay members of the fixture; unowned hands them over without
    // giving away their ownership.
    LocalCaddyServer caddy{app.layout(), instances, pool, unowned(firewall), unowned(runner)};
    NoTableView view;
    InstanceTable table{instances, pool, view, ui};
    ManualScheduler scheduler;
    ServerJobLauncher job_launcher;
    ScheduledJobs jobs{app.layout(), scheduler, job_launcher};
    InstanceControl control{app.layout(), instances, pool,      jobs,    caddy,
                            table,        ui,        scheduler, browser, port_is_free};
    InstanceList list{server_settings, control};
    ServerImportDatabase database{server};
    ControlImportInstances targets{control, table};
    ImportFolder folder{app.layout(), list, server_settings.db_settings(), ui, database, targets};
};

TEST_F(ImportFolderReal, FirstStartWithEmptyDataFolderCreatesDatabaseAndAccountThatLogsIn) {
    // The data folder exists but holds nothing, so the server has to be set up from scratch.
    ASSERT_TRUE(QDir().mkpath(app.layout().DB_DATA_DIR));
    drop(QStringLiteral("shop.txt"),
         QStringLiteral("\uFEFF# vom Installer\r\nDatabase=shop_db\r\nUser=shop\r\nPassword=AUTO\r\n"
                        "result_file=ergebnis/shop.json\r\n"));
    // As at start-up: the autostart has only just launched the server when the pass runs.
    // The pass takes over the start in flight and waits for it where it stands.
    std::optional<bool> started;
    // Stays empty until the callback has run, which tells a start that is still in flight from one
    // that failed. It is checked after the wait, so the pass must not have cut that start off.
    server.start_database(true, [&started](bool ok) { started = ok; });
    folder.process_import_files();
    ASSERT_TRUE(instance_commands_done(control));
    ASSERT_EQ(started, std::optional<bool>(true));

    EXPECT_EQ(ui.status, QStringLiteral("Import abgeschlossen: 1 Datei(en) erfolgreich importiert."));
    EXPECT_FALSE(QFileInfo::exists(import_path(QStringLiteral("shop.txt"))));
    EXPECT_FALSE(QFileInfo::exists(import_path(QStringLiteral("shop.txt.error"))))
        << read_text(import_path(QStringLiteral("shop.txt.error"))).toStdString();
    const nlohmann::json result = result_file(QStringLiteral("ergebnis/shop.json"));
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["port"], settings.database_port);
    const QString password = QString::fromStdString(result["password"].get<std::string>());
    // AUTO was replaced by a generated password of 32 characters. The result file gives it to the
    // test, which logs in with it and then makes sure that the word AUTO itself is not accepted.
    EXPECT_EQ(password.size(), 32);
    EXPECT_TRUE(logs_in(QStringLiteral("shop"), password, QStringLiteral("shop_db")));
    EXPECT_FALSE(logs_in(QStringLiteral("shop"), QStringLiteral("AUTO"), QStringLiteral("shop_db")));
}

TEST_F(ImportFolderReal, PassStartsTheStoppedServerItself) {
    // Umlaut, ß, single quote and backslash (one, written as two in C++) have to survive both the
    // encoding and the quoting in SQL; the login at the end uses the same text.
    drop(QStringLiteral("db.txt"), QStringLiteral("datenbank=kunden\nbenutzer=kunde\npasswort=Grüße'1\\"));
    folder.process_import_files();
    ASSERT_TRUE(instance_commands_done(control));
    EXPECT_TRUE(server.is_running());
    EXPECT_FALSE(QFileInfo::exists(import_path(QStringLiteral("db.txt"))));
    EXPECT_TRUE(logs_in(QStringLiteral("kunde"), QStringLiteral("Grüße'1\\"), QStringLiteral("kunden")));
}

TEST_F(ImportFolderReal, InstanceFromNameWebrootAndPortIsAddedStartedAndAnswers) {
    const int port = free_loopback_port();
    drop(QStringLiteral("web.txt"),
         QStringLiteral("name=Shop\nwebroot=instances/anwendung/www\nport=%1").arg(port));
    folder.process_import_files();
    ASSERT_TRUE(instance_commands_done(control));

    ASSERT_EQ(instances.size(), 1);
    EXPECT_EQ(instances[0].host, QStringLiteral("0.0.0.0"));
    EXPECT_TRUE(instances[0].autostart);
    // What was saved to the configuration must be the same list as the one in memory.
    EXPECT_EQ(load_config(app.layout()).instances, instances);
    EXPECT_TRUE(control.is_running(0));
    EXPECT_TRUE(page(port).contains(QStringLiteral("antwortet (Prozess"))) << page(port).toStdString();
    EXPECT_FALSE(QFileInfo::exists(import_path(QStringLiteral("web.txt"))));
    EXPECT_EQ(ui.status, QStringLiteral("Import abgeschlossen: 1 Datei(en) erfolgreich importiert."));
}

TEST_F(ImportFolderReal, SameNameInOtherCaseReplacesTheRunningInstanceInPlace) {
    // Occupies index 0, so the imported instance sits at index 1 and a replacement at the wrong
    // place would show.
    Instance first;
    first.name = QStringLiteral("Erste");
    first.webroot = QStringLiteral("instances/anwendung/www");
    instances.append(first);
    const int old_port = free_loopback_port();
    drop(QStringLiteral("a.txt"),
         QStringLiteral("name=Shop\nwebroot=instances/anwendung/www\nport=%1\nbind_host=127.0.0.1")
             .arg(old_port));
    folder.process_import_files();
    ASSERT_TRUE(instance_commands_done(control));
    ASSERT_EQ(instances.size(), 2);
    ASSERT_TRUE(control.is_running(1));
    ASSERT_FALSE(page(old_port).isEmpty());
    // Set on the record and saved, so that the second import finds a publication both in memory
    // and in the configuration.
    instances[1].proxy_subdomain = QStringLiteral("shop");
    server_settings.save();

    const int new_port = free_loopback_port();
    // Blanks around the name are dropped and case is ignored in the comparison, so "  sHOP " finds
    // "Shop"; the new spelling is kept.
    drop(QStringLiteral("b.txt"),
         QStringLiteral("instance_name=  sHOP \nwebroot=instances/anwendung/www\ninstance_port=%1")
             .arg(new_port));
    folder.process_import_files();
    ASSERT_TRUE(instance_commands_done(control));

    ASSERT_EQ(instances.size(), 2);
    EXPECT_EQ(instances[0].name, QStringLiteral("Erste"));
    EXPECT_EQ(instances[1].name, QStringLiteral("sHOP"));
    EXPECT_EQ(instances[1].port, new_port);
    // The publication is nothing the file carries.
    EXPECT_EQ(instances[1].proxy_subdomain, QStringLiteral("shop"));
    EXPECT_EQ(load_config(app.layout()).instances[1].proxy_subdomain, QStringLiteral("shop"));
    EXPECT_TRUE(control.is_running(1));
    EXPECT_TRUE(page(new_port).contains(QStringLiteral("antwortet")));
    // The old listener may close a little later than the commands report, so the port is polled
    // for up to five seconds.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !accepts_connection(QStringLiteral("127.0.0.1"), old_port); }, 5000));
}

TEST_F(ImportFolderReal, FailingFileStaysWithItsErrorFileAndTheOthersRunInNameOrder) {
    // In plain character order "B.txt" would come before "a.txt", and "erstes" would be the
    // password left at the end.
    drop(QStringLiteral("B.txt"), QStringLiteral("database=app\nuser=web\npassword=zweites"));
    drop(QStringLiteral("a.txt"), QStringLiteral("database=app\nuser=web\npassword=erstes"));
    drop(QStringLiteral("c.txt"),
         QStringLiteral(
             "database=app\nuser=c\npassword=AUTO\nname=C\nwebroot=fehlt\nport=8081\nresult_file=c.json"));
    folder.process_import_files();
    ASSERT_TRUE(instance_commands_done(control));

    // B.txt ran after a.txt and set the password last.
    EXPECT_TRUE(logs_in(QStringLiteral("web"), QStringLiteral("zweites"), QStringLiteral("app")));
    EXPECT_FALSE(logs_in(QStringLiteral("web"), QStringLiteral("erstes"), QStringLiteral("app")));
    EXPECT_EQ(read_text(import_path(QStringLiteral("c.txt.error"))),
              QStringLiteral("Webroot nicht gefunden: %1")
                  .arg(QDir::toNativeSeparators(QDir(app.path()).filePath(QStringLiteral("fehlt")))));
    EXPECT_TRUE(QFileInfo::exists(import_path(QStringLiteral("c.txt"))));
    // The database part of c.txt comes first and generates a password, but a result file is
    // written only when the whole file succeeds.
    EXPECT_FALSE(QFileInfo::exists(QDir(app.path()).filePath(QStringLiteral("c.json"))));
    EXPECT_TRUE(instances.isEmpty());
    EXPECT_EQ(ui.status, QStringLiteral("Import: 2 erfolgreich, 1 mit Fehler."));
}

TEST_F(ImportFolderReal, DisabledDatabaseSkipsThePassWithoutErrorFile) {
    settings.database_enabled = false;
    // The file asks only for an instance and still waits: without the database the pass does not
    // touch any file.
    drop(QStringLiteral("web.txt"), QStringLiteral("name=Shop\nwebroot=instances/anwendung/www\nport=8081"));
    folder.process_import_files();
    ASSERT_TRUE(instance_commands_done(control));

    EXPECT_EQ(ui.status, QStringLiteral("Import übersprungen: MariaDB läuft nicht."));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("MariaDB ist in der Konfiguration deaktiviert."));
    EXPECT_TRUE(QFileInfo::exists(import_path(QStringLiteral("web.txt"))));
    EXPECT_FALSE(QFileInfo::exists(import_path(QStringLiteral("web.txt.error"))));
    EXPECT_FALSE(server.is_running());
    EXPECT_TRUE(instances.isEmpty());
}

}  // namespace
