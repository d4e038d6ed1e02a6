/*
 * Runs the window's database part against real MariaDB and phpMyAdmin processes in a temporary
 * application folder. The fixture picks free ports, saves them as configuration and builds the
 * App; each test then fires named scheduler steps by hand and lets the event loop run until the
 * servers have reacted. Results are read from the recorded status texts, the widgets, the log, the
 * process ids and the ports. The tests cover autostart and shutdown, the daily backup, the restart
 * after a crash, and the panel with its root password dialog.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/database_subsystem.h"
#include "app/ui/main_window.h"
#include "settings/config_store.h"
#include "settings/port_probe.h"
#include "support/box_answerer.h"
#include "support/fake_platform.h"
#include "support/process_probe.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/require_runtime.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

#ifndef Q_OS_WIN
#include <signal.h>
#endif

namespace {

// The window over a provisioned application folder whose MariaDB and phpMyAdmin use free ports. The
// window goes first when the test ends, and with it every server it still runs.
class DatabaseSubsystemReal : public ::testing::Test {
  protected:
    DatabaseSubsystemReal() : dir(TempAppDir::Runtime::Provisioned) {}

    // The work is done here and not in the constructor, because the ASSERT macros return from the
    // enclosing function, which a constructor does not allow.
    void SetUp() override {
        REQUIRE_RUNTIME(dir);
        // Both listeners at once, so the two ports differ.
        QTcpServer database_port, phpmyadmin_port;
        // Port 0 lets the system choose a free port. The listeners hold their ports until SetUp
        // ends; the servers are started later, by the scheduler steps in the tests.
        ASSERT_TRUE(database_port.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(phpmyadmin_port.listen(QHostAddress::LocalHost, 0));
        db.database_port = database_port.serverPort();
        db.phpmyadmin_port = phpmyadmin_port.serverPort();
        // Has to come before the App is built: the App is given only the layout, so the ports
        // reach it through the saved configuration.
        save_config(dir.layout(), {}, db);
        app = std::make_unique<App>(dir.layout(), false, platform.services());
    }

    // Both accessors go through app, so they can be used only after SetUp has built it.
    MariaDbServer& server() { return app->core().database_subsystem().db_server; }
    PhpMyAdminService& pma() { return app->core().database_subsystem().pma; }

    QString running_panel() const { return QStringLiteral("Läuft auf Port %1").arg(db.database_port); }
    QString stopped_panel() const { return QStringLiteral("Gestoppt – Port %1").arg(db.database_port); }

    // The autostart step and the phpMyAdmin timer it arms; the panel follows the database 500 ms later.
    void autostart_both() {
        ASSERT_TRUE(scheduler.fire(QStringLiteral("start_autostart_services")));
        // The start runs in the background, so the event loop must turn until it is over. busy()
        // also ends after a failed start, hence the separate is_running() check below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !server().busy(); }, 60000));
        EXPECT_TRUE(ui.boxes.isEmpty());
        EXPECT_EQ(ui.status, QStringLiteral("MariaDB wurde auf Port %1 gestartet.").arg(db.database_port));
        ASSERT_TRUE(server().is_running());
        ASSERT_TRUE(scheduler.fire(QStringLiteral("refresh_db_status")));
        EXPECT_EQ(ui.db_status, running_panel());

        ASSERT_TRUE(scheduler.fire(QStringLiteral("start_phpmyadmin")));
        // The start counts once the web server accepts.
        const QString started =
            QStringLiteral("phpMyAdmin wurde auf Port %1 gestartet.").arg(db.phpmyadmin_port);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ui.status == started; }, 10000));
        EXPECT_TRUE(ui.boxes.isEmpty());
        // Repeats the condition of the wait so that a timeout also prints the status that was
        // there instead.
        EXPECT_EQ(ui.status, started);
        ASSERT_TRUE(pma().is_running());
    }

    // Members are destroyed in reverse order, so app has to stay last. ui and scheduler refer into
    // platform and therefore must follow it.
    TempAppDir dir;
    FakePlatform platform;
    RecordingUi& ui = platform.ui;
    ManualScheduler& scheduler = platform.scheduler;
    DbSettings db;
    std::unique_ptr<App> app;
};

TEST_F(DatabaseSubsystemReal, AutostartRunsBothServersAndShutdownStopsThem) {
    autostart_both();
    // Both ids are taken while the servers run, so that the end of these very processes can be
    // checked after the stop.
    const qint64 database_pid = server().server_pid();
    const qint64 phpmyadmin_pid = pma().server_pid();
    // The database answers before it is stopped, so the stop meets a server that is fully up.
    const OpResult answer = server().run_admin_sql(QStringLiteral("SELECT 1;\n"));
    ASSERT_TRUE(answer.ok) << answer.message.toStdString();

    // Nothing is waited for afterwards, so on_close has to return only when both servers are gone
    // and their ports are free.
    app->core().on_close(true);
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(server().is_running());
    EXPECT_FALSE(pma().is_running());
    EXPECT_FALSE(process_exists(database_pid));
    EXPECT_FALSE(process_exists(phpmyadmin_pid));
    EXPECT_TRUE(port_is_free(QStringLiteral("127.0.0.1"), db.database_port));
    EXPECT_TRUE(port_is_free(QStringLiteral("127.0.0.1"), db.phpmyadmin_port));
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB wurde gestoppt."));
    EXPECT_EQ(ui.db_status, stopped_panel());
    const QString log = read_text(server().log_path());
    EXPECT_TRUE(log.contains(QStringLiteral("\n--- DB Start ")));
    // The pattern ends with the line break and the end of the text, so the stop marker must be the
    // last thing in the log.
    static const QRegularExpression stop_marker(
        QStringLiteral("--- DB Stop \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ---\n$"));
    EXPECT_TRUE(stop_marker.match(log).hasMatch()) << log.right(200).toStdString();
}

// With the daily backup on, the autostart's database start is followed by the daily run, which prunes
// each database's dumps down to backup_keep.
class DailyBackupReal : public DatabaseSubsystemReal {
  protected:
    // Settings and old dumps have to be in place before the base SetUp runs, because that call
    // saves db and builds the window.
    void SetUp() override {
        db.backup_daily = true;
        db.backup_keep = 1;
        ASSERT_TRUE(QDir().mkpath(dir.layout().BACKUP_DIR));
        // Three empty dumps of one database on consecutive days. With backup_keep at 1, the two
        // older ones must go and the one of 3 January stays.
        for (const char* name :
             {"alt-20240101-060000.sql", "alt-20240102-060000.sql", "alt-20240103-060000.sql"}) {
            QFile dump(dir.layout().BACKUP_DIR + QLatin1Char('/') + QString::fromLatin1(name));
            ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
        }
        DatabaseSubsystemReal::SetUp();
    }
};

TEST_F(DailyBackupReal, FollowsTheAutostartAndKeepsTheNewestDumps) {
    ASSERT_TRUE(scheduler.fire(QStringLiteral("start_autostart_services")));
    // Waits for the text of the daily run and not for busy(), since the run only follows after the
    // database start.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ui.status.startsWith(QStringLiteral("Tägliche Sicherung:")); }, 60000))
        << ui.status.toStdString();
    // The daily run has overwritten this line by now, so it is looked up in the history.
    EXPECT_TRUE(ui.status_history.contains(
        QStringLiteral("MariaDB wurde auf Port %1 gestartet.").arg(db.database_port)));
    EXPECT_EQ(ui.status, QStringLiteral("Tägliche Sicherung: alle Datenbanken sind heute schon gesichert; "
                                        "2 ältere Sicherungen gelöscht."));
    EXPECT_EQ(QDir(dir.layout().BACKUP_DIR).entryList(QDir::Files),
              QStringList{QStringLiteral("alt-20240103-060000.sql")});
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(DatabaseSubsystemReal, ServerKilledFromOutsideIsStartedAgainByTheNextSupervisionTick) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "ends the server with a Unix signal";
#else
    autostart_both();
    const qint64 database_pid = server().server_pid();
    // SIGKILL cannot be caught, so the server ends without any shutdown of its own, as in a crash.
    ASSERT_EQ(::kill(static_cast<pid_t>(database_pid), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server().is_running(); }, 5000));
    // Only the tick tells the panel.
    EXPECT_EQ(ui.db_status, running_panel());

    ASSERT_TRUE(scheduler.fire(QStringLiteral("poll_processes")));
    // The tick only begins the restart and returns, so the panel shows the starting text until the
    // wait below is over.
    EXPECT_EQ(ui.db_status, QStringLiteral("MariaDB wird gestartet..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server().busy(); }, 30000));
    EXPECT_TRUE(server().is_running());
    // A different process id proves that a new server was started.
    EXPECT_NE(server().server_pid(), database_pid);
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB war ausgefallen und wurde neu gestartet."));
    EXPECT_TRUE(ui.boxes.isEmpty());
    // A server that ended on its own gets no stop marker.
    EXPECT_FALSE(read_text(server().log_path()).contains(QStringLiteral("--- DB Stop ")));
    // phpMyAdmin is left running; the window's end stops it.
    EXPECT_TRUE(pma().is_running());
#endif
}

// Finds a button by its exact label, dots included, at any depth in the dialog; null if there is
// none.
QPushButton* button_named(QDialog& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

TEST_F(DatabaseSubsystemReal, PanelShowsPhpMyAdminAndTheRootHintUntilTheDialogSetsAPassword) {
    autostart_both();
    const AppWidgets& w = app->widgets();
    EXPECT_EQ(
        w.phpmyadmin_status_label->text(),
        QStringLiteral("phpMyAdmin läuft auf Port %1 \u2013 http://127.0.0.1:%1").arg(db.phpmyadmin_port));
    EXPECT_TRUE(w.stop_phpmyadmin->isEnabled());
    // The probe after the start finds root without a password.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.db_root_hint_label->isHidden(); }, 10000));
    EXPECT_EQ(w.db_root_hint_label->text(), root_password_hint());

    // Start buttons while both run say so instead of leaving an earlier start's line.
    w.start_database->click();
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB läuft bereits auf Port %1.").arg(db.database_port));
    w.start_phpmyadmin->click();
    EXPECT_EQ(ui.status, QStringLiteral("phpMyAdmin läuft bereits auf Port %1.").arg(db.phpmyadmin_port));
    EXPECT_TRUE(ui.boxes.isEmpty());

    const QString password = QStringLiteral("Fenster-Wurzel-1");
    // Created before the dialogs open, so that it sees the message box that ends the password
    // change.
    BoxAnswerer boxes;
    bool root_dialog_closed = false;
    // The click on configure_database further down returns only once its dialog closes, so the
    // steps inside are queued first and run in the dialog's event loop. This one queues the steps
    // for the root dialog in the same way before opening it.
    QTimer::singleShot(0, [&] {
        auto* settings_dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(settings_dialog, nullptr);
        QTimer::singleShot(0, [&] {
            auto* root = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(root, nullptr);
            for (const char* name : {"new_password", "repeated_password"}) {
                root->findChild<QLineEdit*>(QString::fromLatin1(name))->setText(password);
            }
            button_named(*root, QStringLiteral("Festlegen"))->click();
            root_dialog_closed = !root->isVisible();
            // If the dialog refused the input it is still open; closing it ends its event loop, so
            // the test fails instead of hanging.
            if (!root_dialog_closed) {
                root->reject();
            }
        });
        button_named(*settings_dialog, QStringLiteral("Root-Passwort festlegen..."))->click();
        // Reached once the root dialog has closed; without it the click that opened the settings
        // would not return.
        settings_dialog->reject();
    });
    w.configure_database->click();

    EXPECT_TRUE(root_dialog_closed);
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information) << boxes.seen[0].text.toStdString();
    EXPECT_TRUE(w.db_root_hint_label->isHidden());
    // The new password works and the empty one is refused, so the change has reached the server
    // and not just the panel.
    EXPECT_TRUE(server().run_admin_sql(QStringLiteral("SELECT 1;\n"), password).ok);
    EXPECT_FALSE(server().run_admin_sql(QStringLiteral("SELECT 1;\n")).ok);
    EXPECT_TRUE(w.db_root_hint_label->isHidden()) << "a refused empty password teaches the same";

    // The checks follow at once, so this stop has to be complete when the click returns.
    w.stop_phpmyadmin->click();
    EXPECT_FALSE(pma().is_running());
    EXPECT_EQ(w.phpmyadmin_status_label->text(),
              QStringLiteral("phpMyAdmin: gestoppt \u2013 Port %1").arg(db.phpmyadmin_port));
    EXPECT_FALSE(w.stop_phpmyadmin->isEnabled());
}

}  // namespace
