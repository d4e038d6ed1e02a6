#include "app/app_core.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include "app/app_fixture.h"
#include "instances/instance_logic_fixture.h"
#include "platform/app_error.h"
#include "settings/config_store.h"
#include "support/fake_platform.h"
#include "support/temp_app_dir.h"
#include "vpn/vpn_agent.h"

namespace {

// The core without a window: the table is a list of rows and the editor is never opened.
class AppCoreTest : public AppFixture {
  protected:
    std::unique_ptr<AppCore> make_core(bool start_in_tray = false) {
        return std::make_unique<AppCore>(
            dir.layout(), start_in_tray, platform.services(),
            AppViews{table, [](const QString&, const std::optional<Instance>&) { return std::nullopt; }});
    }

    FakeTableView table;
};

TEST_F(AppCoreTest, StartupTimersArmedInOrder) {
    const QList<QPair<int, QString>> startup = {
        {500, "start_autostart_services"},    {1400, "process_import_files"},
        {1800, "start_vpn_autoconnect"},      {3000, "vpn_heartbeat_tick"},
        {5000, "vpn_overlay_keepalive_tick"}, {2000, "poll_processes"}};
    {
        auto core = make_core(false);
        EXPECT_EQ(scheduler.history, startup);
    }
    scheduler = ManualScheduler();
    {
        auto core = make_core(true);
        QList<QPair<int, QString>> with_tray = startup;
        with_tray.append({150, "hide_to_tray"});
        EXPECT_EQ(scheduler.history, with_tray);
        EXPECT_TRUE(core->start_in_tray());
    }
}

TEST_F(AppCoreTest, StartupTimersRunTheirOperations) {
    DbSettings db;
    db.database_enabled = false;
    save_config(dir.layout(), {}, db);
    VpnSettings vpn;
    vpn.enabled = true;
    vpn.autoconnect = true;
    vpn.heartbeat_interval = 3;
    save_vpn_settings(dir.layout(), vpn);
    ASSERT_TRUE(QDir().mkpath(dir.layout().IMPORT_DIR));
    QFile import_file(dir.layout().IMPORT_DIR + QStringLiteral("/a.txt"));
    ASSERT_TRUE(import_file.open(QIODevice::WriteOnly));
    import_file.close();
    auto core = make_core();
    EXPECT_EQ(ui.vpn_status, QStringLiteral("Getrennt | Agent -"));

    // The import pass finds a file but no database to work with.
    ASSERT_TRUE(scheduler.fire("process_import_files"));
    EXPECT_EQ(ui.status, QStringLiteral("Import übersprungen: MariaDB läuft nicht."));

    // Autoconnect finds the tunnel running and connects nothing.
    tunnel.running = true;
    ASSERT_TRUE(scheduler.fire("start_vpn_autoconnect"));
    EXPECT_EQ(ui.vpn_status, QStringLiteral("Verbunden | - | Agent - | HB - | Overlay -"));
    EXPECT_TRUE(tunnel.actions().isEmpty());

    // The monitors re-arm themselves once their threads are through; the overlay is not pinged while
    // the tunnel is down.
    tunnel.running = false;
    scheduler.history.clear();
    ASSERT_TRUE(scheduler.fire("vpn_heartbeat_tick"));
    ASSERT_TRUE(scheduler.fire("vpn_overlay_keepalive_tick"));
    const QList<QPair<int, QString>> rearmed = {{10000, "vpn_heartbeat_tick"},
                                                {30000, "vpn_overlay_keepalive_tick"}};
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheduler.history.size() == 2; }, 5000));
    for (const auto& timer : rearmed) {
        EXPECT_TRUE(scheduler.history.contains(timer)) << timer.second.toStdString();
    }
}

TEST_F(AppCoreTest, SupervisionTickReArmsItselfEveryTwoSeconds) {
    auto core = make_core();
    for (int tick = 0; tick < 3; ++tick) {
        scheduler.history.clear();
        ASSERT_TRUE(scheduler.fire("poll_processes"));
        EXPECT_EQ(scheduler.history, (QList<QPair<int, QString>>{{2000, "poll_processes"}}));
    }
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(AppCoreTest, ErrorInATimerEndsOnlyThatCallback) {
    auto core = make_core();
    core->arm_timer(100, QStringLiteral("failing"),
                    [] { throw AppError(QStringLiteral("VPN-Einstellungen nicht lesbar.")); });
    EXPECT_NO_THROW(scheduler.fire("failing"));
    scheduler.history.clear();
    ASSERT_TRUE(scheduler.fire("poll_processes"));
    EXPECT_EQ(scheduler.history, (QList<QPair<int, QString>>{{2000, "poll_processes"}}));
}

struct AutostartCase {
    const char* label;
    bool database_enabled, database_autostart, phpmyadmin_enabled, phpmyadmin_autostart;
    bool database_started;
    bool phpmyadmin_armed;
};

void PrintTo(const AutostartCase& c, std::ostream* out) {
    *out << c.label;
}

class AutostartTest : public AppCoreTest, public ::testing::WithParamInterface<AutostartCase> {
  protected:
    // Empty files where the programs belong: every start gets as far as its first real step and shows
    // (or, when silent, leaves) a trace of having been tried.
    void place_programs() {
        const AppLayout& layout = dir.layout();
        for (const QString& path : {layout.CADDY_EXE, layout.PHP_CGI_EXE, layout.MARIADBD_EXE, layout.PHP_EXE,
                                    layout.PHPMYADMIN_DIR + QStringLiteral("/index.php")}) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    QStringList box_titles() const {
        QStringList titles;
        for (const RecordingUi::Box& box : ui.boxes) {
            titles.append(box.title);
        }
        return titles;
    }
};

TEST_P(AutostartTest, StartsWhatIsMarked) {
    const AutostartCase& c = GetParam();
    place_programs();
    DbSettings db;
    db.database_enabled = c.database_enabled;
    db.database_autostart = c.database_autostart;
    db.phpmyadmin_enabled = c.phpmyadmin_enabled;
    db.phpmyadmin_autostart = c.phpmyadmin_autostart;
    QList<Instance> instances(4);
    for (int i = 0; i < 4; ++i) {
        instances[i].name = QStringLiteral("app%1").arg(i);
        instances[i].webroot = QStringLiteral("www%1").arg(i);
        instances[i].port = 8081 + i;
    }
    instances[0].autostart = true;
    instances[2].autostart = true;
    instances[3].autostart = true;
    save_config(dir.layout(), instances, db);

    auto core = make_core();
    scheduler.history.clear();
    ASSERT_TRUE(scheduler.fire("start_autostart_services"));
    // The installer of a first database start shows its boxes also in a silent start.
    EXPECT_EQ(box_titles(), c.database_started ? QStringList{"MariaDB Initialisierung"} : QStringList{});

    QList<QPair<int, QString>> expected;
    if (c.phpmyadmin_armed) {
        expected.append({250, "start_phpmyadmin"});
    }
    expected.append({500, "start_instance"});
    expected.append({750, "start_instance"});
    expected.append({1000, "start_instance"});
    EXPECT_EQ(scheduler.history, expected);

    // Each instance start gets as far as its missing web root, in list order.
    ui.boxes.clear();
    while (scheduler.fire("start_instance")) {
    }
    QStringList webroots;
    for (const RecordingUi::Box& box : ui.boxes) {
        webroots.append(box.text.section(QStringLiteral("Gespeichert ist: "), 1));
    }
    EXPECT_EQ(webroots, (QStringList{"www0", "www2", "www3"}));

    // phpMyAdmin starts only once its timer comes due; its silent start leaves the written configuration.
    EXPECT_FALSE(QFileInfo::exists(dir.layout().PHPMYADMIN_CONFIG));
    EXPECT_EQ(scheduler.fire("start_phpmyadmin"), c.phpmyadmin_armed);
    EXPECT_EQ(QFileInfo::exists(dir.layout().PHPMYADMIN_CONFIG), c.phpmyadmin_armed);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, AutostartTest,
    ::testing::Values(AutostartCase{"all_on", true, true, true, true, true, true},
                      AutostartCase{"database_off_autostart_on", false, true, true, true, false, true},
                      AutostartCase{"database_without_autostart", true, false, true, true, false, true},
                      AutostartCase{"phpmyadmin_off_autostart_on", true, true, false, true, true, false},
                      AutostartCase{"phpmyadmin_without_autostart", true, true, true, false, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

// The shutdown with nothing started: the running tunnel is stopped, then phpMyAdmin and the database,
// whose stop fills its panel again. Running instances and the question they bring are covered against
// the real servers.
TEST_F(AppCoreTest, CloseWithNothingRunningAsksNothing) {
    auto core = make_core();
    run_tunnel();
    QSignalSpy complete(core.get(), &AppCore::shutdown_complete);
    core->on_close(false);
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(tunnel.actions(), tunnel_stopped);
    EXPECT_FALSE(tunnel.running);
    EXPECT_FALSE(ui.db_status.isEmpty());
    EXPECT_EQ(complete.count(), 1);
    EXPECT_TRUE(core->shutdown_started());
}

TEST_F(AppCoreTest, FailingStepsDoNotStopTheSequence) {
    auto core = make_core();
    run_tunnel();
    tunnel.stop_errors = {QStringLiteral("Dienst antwortet nicht.")};
    QSignalSpy complete(core.get(), &AppCore::shutdown_complete);
    ui.db_status.clear();
    core->on_close(false);
    EXPECT_EQ(tunnel.actions(), tunnel_stopped);
    // The tunnel's error is kept, not shown.
    EXPECT_EQ(core->vpn_agent().vpn_last_error(), QStringLiteral("Dienst antwortet nicht."));
    EXPECT_TRUE(ui.boxes.isEmpty());
    // The database step after it still ran.
    EXPECT_FALSE(ui.db_status.isEmpty());
    EXPECT_EQ(complete.count(), 1);
}

TEST_F(AppCoreTest, ShutdownRunsOnceAndDropsLaterTimers) {
    auto core = make_core();
    run_tunnel();
    QSignalSpy complete(core.get(), &AppCore::shutdown_complete);
    core->on_close(true);
    core->on_close(true);
    EXPECT_EQ(complete.count(), 1);
    EXPECT_EQ(tunnel.actions(), tunnel_stopped);
    // A start that comes due after the shutdown must not bring a server back; the database autostart
    // would fill its panel again.
    ui.db_status.clear();
    scheduler.fire("start_autostart_services");
    EXPECT_TRUE(ui.db_status.isEmpty());
}

TEST_F(AppCoreTest, TrayStartAsksTheWindowToHide) {
    auto core = make_core(true);
    QSignalSpy hide(core.get(), &AppCore::hide_to_tray_requested);
    ASSERT_TRUE(scheduler.fire("hide_to_tray"));
    EXPECT_EQ(hide.count(), 1);
}

TEST_F(AppCoreTest, ConstructionFillsTheTableAndTheRuntimeText) {
    Instance shop;
    shop.name = QStringLiteral("Shop");
    shop.webroot = QStringLiteral("www");
    shop.port = 8081;
    save_config(dir.layout(), {shop}, DbSettings{});
    auto core = make_core();
    ASSERT_EQ(table.rows.size(), 1);
    EXPECT_EQ(table.rows[0].values.at(0), QStringLiteral("Shop"));
    EXPECT_EQ(core->runtime_panel_text(),
              QStringLiteral("OPcache: PHP nicht gefunden | Webserver: Caddy + FastCGI | Worker/Instanz: 4"));
}

}  // namespace
