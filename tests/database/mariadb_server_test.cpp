#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "database/mariadb_platform.h"
#include "database/mariadb_server.h"
#include "fakes/scripted_tool_runner.h"
#include "support/manual_scheduler.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

QString program(const char* name) {
    return QString::fromLatin1(name) + QLatin1String(EXE_SUFFIX);
}

class MariaDbServerLogic : public ::testing::Test {
  protected:
    MariaDbServerLogic() : server(app.layout(), settings, ui, tools, scheduler) {}

    TempAppDir app;
    DbSettings settings;
    RecordingUi ui;
    ScriptedToolRunner tools;
    ManualScheduler scheduler;
    MariaDbServer server;
};

#ifndef Q_OS_WIN
TEST(MariaDbCommandLines, ServerAndInstallerArguments) {
    const AppLayout layout(QStringLiteral("/srv/app"));
    QStringList server = {QStringLiteral("--no-defaults"),
                          QStringLiteral("--datadir=/srv/app/database/data"),
                          QStringLiteral("--port=3307"),
                          QStringLiteral("--bind-address=127.0.0.1"),
                          QStringLiteral("--socket=") + mariadb_socket_path(layout),
                          QStringLiteral("--pid-file=/srv/app/database/data/mysqld.pid"),
                          QStringLiteral("--character-set-server=utf8mb4"),
                          QStringLiteral("--collation-server=utf8mb4_unicode_ci")};
    if (::geteuid() == 0) {
        server << QStringLiteral("--user=root");
    }
    server << QStringLiteral("--console");
    EXPECT_EQ(mariadbd_arguments(layout, QStringLiteral("127.0.0.1"), 3307), server);
    EXPECT_EQ(
        mariadb_install_db_arguments(layout),
        (QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=/srv/app/database/data"),
                     QStringLiteral("--auth-root-authentication-method=normal"),
                     QStringLiteral("--skip-test-db")}));
}
#endif

#ifndef Q_OS_WIN
TEST(MariaDbCommandLines, SocketIsShortAndOwnedByTheDataFolder) {
    const AppLayout shallow(QStringLiteral("/srv/app"));
    const AppLayout deep(QStringLiteral("/srv/") + QString(200, u'x'));
    for (const AppLayout* layout : {&shallow, &deep}) {
        const QString socket = mariadb_socket_path(*layout);
        EXPECT_LE(QFile::encodeName(socket).size(), SOCKET_PATH_LIMIT) << socket.toStdString();
        EXPECT_FALSE(socket.startsWith(layout->DB_DATA_DIR));
        EXPECT_EQ(socket, mariadb_socket_path(*layout));
    }
    EXPECT_NE(mariadb_socket_path(shallow), mariadb_socket_path(deep));
}

// A stand-in server that reports an error in its log and ends at once, as mariadbd does with a socket
// path it cannot use.
TEST_F(MariaDbServerLogic, ServerThatEndsRightAfterItsStartFailsTheStartWithItsLog) {
    touch(app.layout().DB_DATA_DIR + QStringLiteral("/ibdata1"));
    QDir().mkpath(app.layout().MARIADB_BIN_DIR);
    QFile fake(app.layout().MARIADBD_EXE);
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write(
        "#!/bin/sh\necho '2026-12-21  1:02:03 0 [Note] Starting'\n"
        "echo '2026-12-21  1:02:03 0 [ERROR] The socket file path is too long (> 107)'\nexit 1\n");
    fake.close();
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    settings.database_port = 1;

    EXPECT_FALSE(server.start_database());
    EXPECT_FALSE(server.is_running());
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB Start fehlgeschlagen"));
    EXPECT_EQ(
        ui.boxes[0].text,
        QStringLiteral("MariaDB wurde direkt nach dem Start beendet.\n\n2026-12-21  1:02:03 0 [ERROR] The "
                       "socket file path is too long (> 107)\n\nDetails: ") +
            QDir::toNativeSeparators(server.log_path()));
    EXPECT_FALSE(ui.status.contains(QStringLiteral("gestartet")));
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port 1"));

    // A second attempt names only what its own run wrote.
    EXPECT_FALSE(server.start_database(true));
    EXPECT_EQ(ui.boxes.size(), 1);
}
#endif

TEST_F(MariaDbServerLogic, PanelTextOfEveryStoppedState) {
    settings.database_port = 3310;
    server.refresh_db_status();
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 %1 fehlt").arg(program("mariadbd")));
    touch(app.layout().MARIADBD_EXE);
    server.refresh_db_status();
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port 3310"));
    settings.database_enabled = false;
    server.refresh_db_status();
    EXPECT_EQ(ui.db_status, QStringLiteral("Deaktiviert"));
    EXPECT_EQ(db_status_text(app.layout(), settings, true), QStringLiteral("Deaktiviert"));
    settings.database_enabled = true;
    EXPECT_EQ(db_status_text(app.layout(), settings, true), QStringLiteral("Läuft auf Port 3310"));
}

TEST_F(MariaDbServerLogic, DisabledStartInformsUnlessSilentAndLeavesThePanel) {
    settings.database_enabled = false;
    EXPECT_FALSE(server.start_database(true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(server.start_database());
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("info"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("MariaDB ist in der Konfiguration deaktiviert."));
    EXPECT_TRUE(ui.db_status.isEmpty());
    EXPECT_TRUE(tools.requests.isEmpty());
}

TEST_F(MariaDbServerLogic, MissingServerProgram) {
    EXPECT_FALSE(server.start_database(true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 %1 fehlt").arg(program("mariadbd")));

    EXPECT_FALSE(server.start_database());
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB nicht gefunden"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2")
                  .arg(program("mariadbd"), QDir::toNativeSeparators(app.layout().MARIADBD_EXE)));
}

TEST_F(MariaDbServerLogic, MissingInstallerIsReportedEvenWhenSilent) {
    touch(app.layout().MARIADBD_EXE);
    QDir().mkpath(app.layout().DB_DATA_DIR);
    EXPECT_FALSE(server.start_database(true));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB Initialisierung"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Die Datenbank ist noch nicht initialisiert und %1 fehlt.\n\nErwartet:\n%2")
                  .arg(program("mariadb-install-db"),
                       QDir::toNativeSeparators(app.layout().MARIADB_INSTALL_DB_EXE)));
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port 3306"));
    EXPECT_FALSE(server.is_running());
}

TEST_F(MariaDbServerLogic, InstallerRunsOnlyForAMissingOrEmptyDataFolder) {
    touch(app.layout().MARIADB_INSTALL_DB_EXE);
    EXPECT_TRUE(server.initialize_database_if_needed());
    EXPECT_TRUE(QFileInfo(app.layout().DB_DATA_DIR).isDir());
    ASSERT_EQ(tools.requests.size(), 1);
    EXPECT_EQ(tools.requests[0].program, app.layout().MARIADB_INSTALL_DB_EXE);
    EXPECT_EQ(tools.requests[0].arguments, mariadb_install_db_arguments(app.layout()));
    EXPECT_EQ(tools.requests[0].working_dir, app.layout().MARIADB_BIN_DIR);
    EXPECT_EQ(tools.requests[0].timeout_ms, 120000);

    // The fake installer left the folder empty: it is still not initialised.
    EXPECT_TRUE(server.initialize_database_if_needed());
    EXPECT_EQ(tools.requests.size(), 2);

    touch(app.layout().DB_DATA_DIR + QStringLiteral("/.stray"));
    EXPECT_TRUE(server.initialize_database_if_needed());
    EXPECT_EQ(tools.requests.size(), 2);
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(MariaDbServerLogic, InstallerFailures) {
    touch(app.layout().MARIADB_INSTALL_DB_EXE);
    ToolResult next = ScriptedToolRunner::exited(1, QStringLiteral("Installing"), QStringLiteral("kaputt"));
    tools = ScriptedToolRunner([&](const ToolRun&) { return next; });
    EXPECT_FALSE(server.initialize_database_if_needed());
    next = ScriptedToolRunner::exited(1);
    EXPECT_FALSE(server.initialize_database_if_needed());
    next = ToolResult();
    next.started = true;
    next.timed_out = true;
    EXPECT_FALSE(server.initialize_database_if_needed());

    const QString installer = QDir::toNativeSeparators(app.layout().MARIADB_INSTALL_DB_EXE);
    ASSERT_EQ(ui.boxes.size(), 3);
    for (const RecordingUi::Box& box : ui.boxes) {
        EXPECT_EQ(box.title, QStringLiteral("MariaDB Initialisierung fehlgeschlagen"));
    }
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Installing\nkaputt"));
    EXPECT_EQ(ui.boxes[1].text, QStringLiteral("\n"));
    EXPECT_EQ(
        ui.boxes[2].text,
        installer + QStringLiteral(" wurde nach 120 Sekunden abgebrochen, weil es nicht fertig wurde."));
}

TEST_F(MariaDbServerLogic, UnresolvableHostFailsTheStartWithoutAProcess) {
    touch(app.layout().MARIADBD_EXE);
    touch(app.layout().DB_DATA_DIR + QStringLiteral("/ibdata1"));
    settings.database_host = QStringLiteral("host.invalid");
    EXPECT_FALSE(server.start_database(true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(server.start_database());
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB Start fehlgeschlagen"));
    EXPECT_FALSE(ui.boxes[0].text.isEmpty());
    EXPECT_FALSE(server.is_running());
    EXPECT_FALSE(QFileInfo::exists(server.log_path()));
}

TEST_F(MariaDbServerLogic, UnwritableLogOrUnstartableServerFailsTheStart) {
    touch(app.layout().MARIADBD_EXE);  // not executable
    touch(app.layout().DB_DATA_DIR + QStringLiteral("/ibdata1"));
    settings.database_port = 1;  // nothing listens there, and nothing gets started on it

    QDir().mkpath(server.log_path());  // a folder where the log should be
    EXPECT_FALSE(server.start_database());
    QDir().rmdir(server.log_path());
    EXPECT_FALSE(server.start_database());
    ASSERT_EQ(ui.boxes.size(), 2);
    for (const RecordingUi::Box& box : ui.boxes) {
        EXPECT_EQ(box.title, QStringLiteral("MariaDB Start fehlgeschlagen"));
        EXPECT_TRUE(box.text.contains(QDir::toNativeSeparators(
            box.text.contains(QStringLiteral("mariadb.log")) ? server.log_path()
                                                             : app.layout().MARIADBD_EXE)))
            << box.text.toStdString();
    }
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("mariadb.log")));
    EXPECT_FALSE(server.is_running());
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port 1"));
    EXPECT_TRUE(ui.status_history.isEmpty());

    // Silent starts fail the same way without a box.
    EXPECT_FALSE(server.start_database(true));
    EXPECT_EQ(ui.boxes.size(), 2);
}

TEST_F(MariaDbServerLogic, StopWithoutServerChangesOnlyThePanel) {
    ui.set_status(QStringLiteral("Bereit"));
    server.stop_database();
    EXPECT_EQ(ui.status, QStringLiteral("Bereit"));
    EXPECT_EQ(ui.status_history.size(), 1);
    EXPECT_FALSE(ui.db_status.isEmpty());
}

TEST_F(MariaDbServerLogic, AdminSqlOnAServerThatCannotStart) {
    settings.database_enabled = false;
    const OpResult result = server.run_admin_sql(QStringLiteral("SELECT 1;\n"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("MariaDB läuft nicht."));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("MariaDB ist in der Konfiguration deaktiviert."));
    EXPECT_TRUE(tools.requests.isEmpty());
}

}  // namespace
