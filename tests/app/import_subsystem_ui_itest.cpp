#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/database_subsystem.h"
#include "app/instance_subsystem.h"
#include "app/ui/main_window.h"
#include "database/real_database_fixture.h"
#include "import/import_folder.h"
#include "instances/serving_stack.h"
#include "settings/config_store.h"
#include "support/fake_platform.h"
#include "support/instance_commands_done.h"
#include "support/recording_ui.h"

namespace {

// The window over a provisioned application folder with an import file waiting, its MariaDB on a free
// port and phpMyAdmin switched off. Closing the window at the end stops every server it still runs.
class ImportSubsystemReal : public ::testing::Test {
  protected:
    ImportSubsystemReal() : dir(TempAppDir::Runtime::Provisioned) {}

    void SetUp() override {
        REQUIRE_RUNTIME(dir);
        db.database_port = free_tcp_port();
        db.phpmyadmin_enabled = false;
        save_config(dir.layout(), {}, db);
        create_working_folders(dir.layout());
    }

    void TearDown() override {
        if (app) {
            app->core().on_close(true);
            app.reset();
        }
    }

    void drop(const QString& name, const QString& content) {
        QFile file(QDir(dir.layout().IMPORT_DIR).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.toUtf8());
    }

    TempAppDir dir;
    FakePlatform platform;
    RecordingUi& ui = platform.ui;
    ManualScheduler& scheduler = platform.scheduler;
    DbSettings db;
    std::unique_ptr<App> app;
};

TEST_F(ImportSubsystemReal, PassAfterTheAutostartProvisionsTheAccountAndStartsTheInstance) {
    const int port = free_loopback_port();
    drop(QStringLiteral("installer.txt"),
         QStringLiteral("database=shop\nuser=shop\npassword=AUTO\nresult_file=ergebnis.json\n"
                        "name=Shop\nwebroot=instances/anwendung/www\nport=%1\nbind_host=127.0.0.1\n")
             .arg(port));
    app = std::make_unique<App>(dir.layout(), false, platform.services());

    // The start-up order: the database starts at 500 ms, the pass follows at 1400 ms while the fresh
    // server may still be coming up.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("start_autostart_services")));
    ASSERT_TRUE(scheduler.fire(QStringLiteral("process_import_files")));
    ASSERT_TRUE(instance_commands_done(app->core().instance_subsystem().control));

    EXPECT_EQ(ui.status, QStringLiteral("Import abgeschlossen: 1 Datei(en) erfolgreich importiert."));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_TRUE(collect_import_files(dir.layout().IMPORT_DIR).isEmpty());

    QFile result_file(QDir(dir.path()).filePath(QStringLiteral("ergebnis.json")));
    ASSERT_TRUE(result_file.open(QIODevice::ReadOnly));
    const auto result = nlohmann::ordered_json::parse(result_file.readAll().toStdString());
    EXPECT_EQ(result["instance"]["port"], port);
    const QString password = QString::fromStdString(result["password"].get<std::string>());
    EXPECT_EQ(run_sql_as(dir.layout(), db.database_port, QStringLiteral("shop"), password,
                         QStringLiteral("USE shop;\nSELECT 1;\n"))
                  .exit_code,
              0);

    ASSERT_EQ(app->core().instances().size(), 1);
    EXPECT_EQ(load_config(dir.layout()).instances, app->core().instances());
    EXPECT_TRUE(app->core().instance_subsystem().control.is_running(0));
    EXPECT_TRUE(http_get(QStringLiteral("http://127.0.0.1:%1/").arg(port)).body.contains("antwortet"));
    QTreeWidget* tree = app->widgets().tree;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Shop"));
}

// Files dropped while the manager runs: "Importieren" runs the same pass at once, the line beside it tells
// how the last pass ended with every file in its tooltip, and the box lists each file with its outcome.
TEST_F(ImportSubsystemReal, ImportierenRunsThePassNowAndShowsEachFilesOutcome) {
    app = std::make_unique<App>(dir.layout(), false, platform.services());
    const AppWidgets& w = app->widgets();
    EXPECT_EQ(w.import_status_label->text(), QStringLiteral("Letzter Import: noch keiner"));
    ASSERT_TRUE(scheduler.fire(QStringLiteral("start_autostart_services")));
    // The button waits while the database starts.
    const MariaDbServer& server = app->core().database_subsystem().db_server;
    EXPECT_FALSE(w.run_import->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.busy(); }, 60000));
    ASSERT_TRUE(scheduler.fire(QStringLiteral("process_import_files")));
    EXPECT_TRUE(w.import_status_label->text().endsWith(QStringLiteral(": keine Importdateien")))
        << w.import_status_label->text().toStdString();
    EXPECT_TRUE(ui.boxes.isEmpty());

    const int port = free_loopback_port();
    drop(QStringLiteral("a-shop.txt"),
         QStringLiteral("name=Shop\nwebroot=instances/anwendung/www\nport=%1\nbind_host=127.0.0.1\n")
             .arg(port));
    drop(QStringLiteral("b-kaputt.txt"),
         QStringLiteral("name=Kaputt\nwebroot=instances/anwendung/www\nPort=0\n"));
    ASSERT_TRUE(w.run_import->isEnabled());
    w.run_import->click();
    ASSERT_TRUE(instance_commands_done(app->core().instance_subsystem().control));

    const QString details = QStringLiteral(
        "a-shop.txt: importiert\nb-kaputt.txt: Fehler: Port muss zwischen 1 und 65535 liegen.");
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Import"));
    EXPECT_EQ(ui.boxes[0].text, details);
    EXPECT_TRUE(w.import_status_label->text().endsWith(QStringLiteral(": 1 importiert, 1 mit Fehler")))
        << w.import_status_label->text().toStdString();
    EXPECT_EQ(w.import_status_label->toolTip(), details);
    EXPECT_EQ(ui.status, QStringLiteral("Import: 1 erfolgreich, 1 mit Fehler."));

    // The same pass as at the start: the instance is in the list and the table, and it serves.
    ASSERT_EQ(app->core().instances().size(), 1);
    EXPECT_TRUE(app->core().instance_subsystem().control.is_running(0));
    EXPECT_TRUE(http_get(QStringLiteral("http://127.0.0.1:%1/").arg(port)).body.contains("antwortet"));
    EXPECT_EQ(app->widgets().tree->topLevelItemCount(), 1);
    EXPECT_TRUE(
        QFileInfo::exists(QDir(dir.layout().IMPORT_DIR).filePath(QStringLiteral("b-kaputt.txt.error"))));
}

}  // namespace
