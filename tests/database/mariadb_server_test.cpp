/*
 * Drives the start, initialisation, supervision and stop of a MariaDB server and checks what comes
 * out: return values, message boxes, panel and status texts, log contents and processes. No real
 * server is needed: shell scripts stand in for mariadbd, and a scripted runner answers in place of
 * the installer. The bounds of a start or stop are fired by hand through a manual scheduler, while
 * processes and restart delays run in real time. A typical test puts a program in place, sets a
 * port, begins a start and then runs the event loop until the outcome arrives.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <optional>

#include "database/mariadb_platform.h"
#include "database/mariadb_server.h"
#include "fakes/scripted_tool_runner.h"
#include "support/fake_mariadbd.h"
#include "support/follow_database.h"
#include "support/manual_scheduler.h"
#include "support/process_probe.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

void touch(const QString& path) {
    // Opening for writing creates a missing file but not missing folders, so the path to it is
    // made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

QString program(const char* name) {
    return QString::fromLatin1(name) + QLatin1String(EXE_SUFFIX);
}

// Tests change settings and the runner after the server is built and expect it to notice, so it
// works on these objects and not on early copies.
class MariaDbServerLogic : public ::testing::Test {
  protected:
    // Members are initialised in the order of their declaration. server comes last because it is
    // built from the others; tools in particular must already hold its runner when it is passed
    // on.
    MariaDbServerLogic() : server(app.layout(), settings, ui, tools, scheduler) {}

    TempAppDir app;
    DbSettings settings;
    RecordingUi ui;
    std::shared_ptr<ScriptedToolRunner> tools = std::make_shared<ScriptedToolRunner>();
    ManualScheduler scheduler;
    MariaDbServer server;
};

#ifndef Q_OS_WIN
TEST(MariaDbCommandLines, ServerAndInstallerArguments) {
    const AppLayout layout(QStringLiteral("/srv/app"));
    // mariadbd takes --no-defaults only as its first argument, and the lists are compared in
    // order, so an argument that moves fails the test just like one that is missing.
    QStringList server = {QStringLiteral("--no-defaults"),
                          QStringLiteral("--datadir=/srv/app/database/data"),
                          QStringLiteral("--port=3307"),
                          QStringLiteral("--bind-address=127.0.0.1"),
                          QStringLiteral("--socket=") + mariadb_socket_path(layout),
                          QStringLiteral("--pid-file=/srv/app/database/data/mysqld.pid"),
                          QStringLiteral("--character-set-server=utf8mb4"),
                          QStringLiteral("--collation-server=utf8mb4_unicode_ci")};
    // mariadbd refuses to run as root unless --user=root says so, so the argument is expected when
    // the tests themselves run as root, as in many containers.
    if (::geteuid() == 0) {
        server << QStringLiteral("--user=root");
    }
    server << QStringLiteral("--console");
    EXPECT_EQ(mariadbd_arguments(layout, QStringLiteral("127.0.0.1"), 3307), server);
    // The method normal gives root a password login, empty at first, in place of the socket login
    // MariaDB otherwise sets up for root on Unix.
    EXPECT_EQ(
        mariadb_install_db_arguments(layout),
        (QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=/srv/app/database/data"),
                     QStringLiteral("--auth-root-authentication-method=normal"),
                     QStringLiteral("--skip-test-db")}));
}
#endif

#ifdef Q_OS_WIN
// Only our arguments count on Windows too: no option file of another installation is read.
TEST(MariaDbCommandLines, WindowsServerReadsNoOptionFile) {
    const AppLayout layout(QStringLiteral("C:/Veltrane"));
    const QStringList server = mariadbd_arguments(layout, QStringLiteral("127.0.0.1"), 3307);
    ASSERT_FALSE(server.isEmpty());
    EXPECT_EQ(server.first(), QStringLiteral("--no-defaults"));
}
#endif

#ifndef Q_OS_WIN
TEST(MariaDbCommandLines, SocketIsShortAndOwnedByTheDataFolder) {
    const AppLayout shallow(QStringLiteral("/srv/app"));
    // 205 characters before anything is appended, so a socket inside this folder would go past the
    // hundred or so bytes a Unix socket address can hold.
    const AppLayout deep(QStringLiteral("/srv/") + QString(200, u'x'));
    for (const AppLayout* layout : {&shallow, &deep}) {
        const QString socket = mariadb_socket_path(*layout);
        // The limit is in bytes, so the encoded name is measured: an ä counts as one in a QString
        // and takes two bytes in UTF-8.
        EXPECT_LE(QFile::encodeName(socket).size(), SOCKET_PATH_LIMIT) << socket.toStdString();
        EXPECT_FALSE(socket.startsWith(layout->DB_DATA_DIR));
        // A second call must give the same path, and two installations must get different ones, so
        // that neither ends up on the other's socket.
        EXPECT_EQ(socket, mariadb_socket_path(*layout));
    }
    EXPECT_NE(mariadb_socket_path(shallow), mariadb_socket_path(deep));
}

// A stand-in server that reports an error in its log and ends at once, as mariadbd does with a socket
// path it cannot use.
TEST_F(MariaDbServerLogic, ServerThatEndsRightAfterItsStartFailsTheStartWithItsLog) {
    // A data folder with a file in it counts as initialised, so the start goes straight to the
    // server and needs no installer.
    touch(app.layout().DB_DATA_DIR + QStringLiteral("/ibdata1"));
    QDir().mkpath(app.layout().MARIADB_BIN_DIR);
    QFile fake(app.layout().MARIADBD_EXE);
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // One [Note] and one [ERROR] line: the box must quote the second and leave the first out.
    fake.write(
        "#!/bin/sh\necho '2026-12-21  1:02:03 0 [Note] Starting'\n"
        "echo '2026-12-21  1:02:03 0 [ERROR] The socket file path is too long (> 107)'\nexit 1\n");
    fake.close();
    // Without the execute permission the start would fail earlier, as for a program that cannot be
    // launched.
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    settings.database_port = 1;

    EXPECT_FALSE(start_and_follow(server));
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
    EXPECT_FALSE(start_and_follow(server, true));
    // The count stays at 1 because the second start is silent.
    EXPECT_EQ(ui.boxes.size(), 1);
}
#endif

// The state changes one step at a time: no program, program present, switched off, switched on
// again. A text follows the settings at the next refresh.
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
    // The last argument says that the server runs. Being switched off wins over it; the same call
    // gives the running text once the setting is back on.
    EXPECT_EQ(db_status_text(app.layout(), settings, true), QStringLiteral("Deaktiviert"));
    settings.database_enabled = true;
    EXPECT_EQ(db_status_text(app.layout(), settings, true), QStringLiteral("Läuft auf Port 3310"));
}

// Silence drops the box and nothing else: both starts return false, leave the panel text empty and
// run no tool.
TEST_F(MariaDbServerLogic, DisabledStartInformsUnlessSilentAndLeavesThePanel) {
    settings.database_enabled = false;
    EXPECT_FALSE(start_and_follow(server, true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(start_and_follow(server));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("info"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("MariaDB ist in der Konfiguration deaktiviert."));
    EXPECT_TRUE(ui.db_status.isEmpty());
    EXPECT_TRUE(tools->requests.isEmpty());
}

// The silent start already writes the missing program to the panel; the box with the expected path
// comes with the second start.
TEST_F(MariaDbServerLogic, MissingServerProgram) {
    EXPECT_FALSE(start_and_follow(server, true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 %1 fehlt").arg(program("mariadbd")));

    EXPECT_FALSE(start_and_follow(server));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB nicht gefunden"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2")
                  .arg(program("mariadbd"), QDir::toNativeSeparators(app.layout().MARIADBD_EXE)));
}

TEST_F(MariaDbServerLogic, MissingInstallerIsReportedEvenWhenSilent) {
    touch(app.layout().MARIADBD_EXE);
    // An existing but empty data folder still needs the installer, and that program is the one
    // left out here.
    QDir().mkpath(app.layout().DB_DATA_DIR);
    EXPECT_FALSE(start_and_follow(server, true));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB Initialisierung"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Die Datenbank ist noch nicht initialisiert und %1 fehlt.\n\nErwartet:\n%2")
                  .arg(program("mariadb-install-db"),
                       QDir::toNativeSeparators(app.layout().MARIADB_INSTALL_DB_EXE)));
    // 3306 is the default port, as the test sets none.
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port 3306"));
    EXPECT_FALSE(server.is_running());
}

TEST_F(MariaDbServerLogic, InstallerRunsOnlyForAMissingOrEmptyDataFolder) {
    touch(app.layout().MARIADB_INSTALL_DB_EXE);
    EXPECT_TRUE(server.initialize_database_if_needed());
    // The folder comes from the server itself, since the scripted runner writes nothing.
    EXPECT_TRUE(QFileInfo(app.layout().DB_DATA_DIR).isDir());
    ASSERT_EQ(tools->requests.size(), 1);
    EXPECT_EQ(tools->requests[0].program, app.layout().MARIADB_INSTALL_DB_EXE);
    EXPECT_EQ(tools->requests[0].arguments, mariadb_install_db_arguments(app.layout()));
    EXPECT_EQ(tools->requests[0].working_dir, app.layout().MARIADB_BIN_DIR);
    // 120000 ms are the 120 seconds named in the timeout message of InstallerFailures; the two
    // have to change together.
    EXPECT_EQ(tools->requests[0].timeout_ms, 120000);

    // The fake installer left the folder empty: it is still not initialised.
    EXPECT_TRUE(server.initialize_database_if_needed());
    EXPECT_EQ(tools->requests.size(), 2);

    // A hidden file is enough: a folder with something in it is left alone, so the installer does
    // not run over existing data.
    touch(app.layout().DB_DATA_DIR + QStringLiteral("/.stray"));
    EXPECT_TRUE(server.initialize_database_if_needed());
    EXPECT_EQ(tools->requests.size(), 2);
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(MariaDbServerLogic, InstallerFailures) {
    touch(app.layout().MARIADB_INSTALL_DB_EXE);
    // The runner's function refers to next, so assigning to next decides what the following call
    // gets. Assigning to *tools changes the runner the server already has.
    ToolResult next = ScriptedToolRunner::exited(1, QStringLiteral("Installing"), QStringLiteral("kaputt"));
    *tools = ScriptedToolRunner([&](const ToolRun&) { return next; });
    // The failed run leaves the data folder empty, so the next call runs the installer again;
    // three calls therefore give three boxes.
    EXPECT_FALSE(server.initialize_database_if_needed());
    next = ScriptedToolRunner::exited(1);
    EXPECT_FALSE(server.initialize_database_if_needed());
    next = ToolResult();
    // Set so that the result reads as a run that took too long and not as a program that could not
    // be launched.
    next.started = true;
    next.timed_out = true;
    EXPECT_FALSE(server.initialize_database_if_needed());

    const QString installer = QDir::toNativeSeparators(app.layout().MARIADB_INSTALL_DB_EXE);
    ASSERT_EQ(ui.boxes.size(), 3);
    for (const RecordingUi::Box& box : ui.boxes) {
        EXPECT_EQ(box.title, QStringLiteral("MariaDB Initialisierung fehlgeschlagen"));
    }
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Installing\nkaputt"));
    // Output and error output are joined by a line break, so with both empty just the break
    // remains; in the first case it stands between Installing and kaputt.
    EXPECT_EQ(ui.boxes[1].text, QStringLiteral("\n"));
    EXPECT_EQ(
        ui.boxes[2].text,
        installer + QStringLiteral(" wurde nach 120 Sekunden abgebrochen, weil es nicht fertig wurde."));
}

TEST_F(MariaDbServerLogic, UnresolvableHostFailsTheStartWithoutAProcess) {
    touch(app.layout().MARIADBD_EXE);
    touch(app.layout().DB_DATA_DIR + QStringLiteral("/ibdata1"));
    // Names under .invalid are reserved and do not resolve, whatever network the test runs in.
    settings.database_host = QStringLiteral("host.invalid");
    EXPECT_FALSE(start_and_follow(server, true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(start_and_follow(server));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB Start fehlgeschlagen"));
    EXPECT_FALSE(ui.boxes[0].text.isEmpty());
    EXPECT_FALSE(server.is_running());
    // The start gives up on the host before it creates a log or launches anything.
    EXPECT_FALSE(QFileInfo::exists(server.log_path()));
}

TEST_F(MariaDbServerLogic, UnwritableLogOrUnstartableServerFailsTheStart) {
    touch(app.layout().MARIADBD_EXE);  // not executable
    touch(app.layout().DB_DATA_DIR + QStringLiteral("/ibdata1"));
    settings.database_port = 1;  // nothing listens there, and nothing gets started on it

    QDir().mkpath(server.log_path());  // a folder where the log should be
    EXPECT_FALSE(start_and_follow(server));
    // The folder is empty, so rmdir can remove it; the second start then gets its log and fails at
    // the program instead.
    QDir().rmdir(server.log_path());
    EXPECT_FALSE(start_and_follow(server));
    ASSERT_EQ(ui.boxes.size(), 2);
    for (const RecordingUi::Box& box : ui.boxes) {
        EXPECT_EQ(box.title, QStringLiteral("MariaDB Start fehlgeschlagen"));
        // Picks the path to look for by what the box talks about, the log or the server program.
        // The check after the loop pins down that the log comes first.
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
    EXPECT_FALSE(start_and_follow(server, true));
    EXPECT_EQ(ui.boxes.size(), 2);
}

TEST_F(MariaDbServerLogic, StopWithoutServerChangesOnlyThePanel) {
    ui.set_status(QStringLiteral("Bereit"));
    stop_and_follow(server);
    EXPECT_EQ(ui.status, QStringLiteral("Bereit"));
    // The one entry is Bereit from above, so the stop has written no status of its own.
    EXPECT_EQ(ui.status_history.size(), 1);
    EXPECT_FALSE(ui.db_status.isEmpty());
}

TEST_F(MariaDbServerLogic, AdminSqlOnAServerThatCannotStart) {
    settings.database_enabled = false;
    // Admin SQL first tries to start a server that is not running. Here that start is refused with
    // its own box, the result carries a separate message, and no client program is run.
    const OpResult result = server.run_admin_sql(QStringLiteral("SELECT 1;\n"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("MariaDB läuft nicht."));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("MariaDB ist in der Konfiguration deaktiviert."));
    EXPECT_TRUE(tools->requests.isEmpty());
}

#ifndef Q_OS_WIN
// The error line a stand-in server writes before it gives up.
const QByteArray BIND_ERROR = "2026-12-21  1:02:03 0 [ERROR] Bind on TCP/IP port: Address already in use";

struct EndingServerCase {
    const char* label;
    // Text, because it goes into the script as the argument of sleep: 0 ends the server at once,
    // 0.4 after some attempts to connect.
    const char* seconds_before_the_end;
    bool admin_run;  // the admin runs' start, which waits here; else the button's, on the event loop
};

// GoogleTest finds this by the argument type and prints the label in its messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const EndingServerCase& c, std::ostream* out) {
    *out << c.label;
}

class EndingServerTest : public MariaDbServerLogic, public ::testing::WithParamInterface<EndingServerCase> {};

// Both waits take the same steps: a server that gives up before it accepts fails the start with the
// error lines of its log, whether it ends at once or while the attempts to connect are under way.
TEST_P(EndingServerTest, FailsTheStartWithTheLogsErrorLines) {
    const EndingServerCase& c = GetParam();
    // With 0.4 the script is sleep 0.4, an echo of the error line, then exit 1. It opens no port,
    // so no attempt to connect can reach it before it ends.
    ASSERT_TRUE(place_fake_mariadbd(app.layout(), QByteArray("sleep ") + c.seconds_before_the_end +
                                                      "\necho '" + BIND_ERROR + "'\nexit 1\n"));
    settings.database_port = 1;
    // ensure_database_running does its waiting inside the call, while the button's start needs the
    // event loop to bring its outcome.
    EXPECT_FALSE(c.admin_run ? server.ensure_database_running() : start_and_follow(server));
    // busy must be off again after a failure, otherwise a later start would merely join the one
    // that has ended.
    EXPECT_FALSE(server.busy());
    EXPECT_FALSE(server.is_running());
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB Start fehlgeschlagen"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("MariaDB wurde direkt nach dem Start beendet.\n\n") +
                                    QString::fromUtf8(BIND_ERROR) + QStringLiteral("\n\nDetails: ") +
                                    QDir::toNativeSeparators(server.log_path()));
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port 1"));
    EXPECT_TRUE(ui.status_history.isEmpty());
}

// The label becomes part of the test name, so labels have to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Waits, EndingServerTest,
                         ::testing::Values(EndingServerCase{"button_server_ends_at_once", "0", false},
                                           EndingServerCase{"button_server_ends_later", "0.4", false},
                                           EndingServerCase{"admin_run_server_ends_at_once", "0", true},
                                           EndingServerCase{"admin_run_server_ends_later", "0.4", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MariaDbServerLogic, SupervisionLeavesAServerThatEndsDuringItsStartToTheStart) {
    ASSERT_TRUE(place_fake_mariadbd(app.layout(), "sleep 0.3\necho '" + BIND_ERROR + "'\nexit 1\n"));
    settings.database_port = 1;
    std::optional<bool> started;
    // Not silent, so a box from the start and a second one from the supervision would both be
    // recorded; exactly one is allowed.
    server.start_database(false, [&started](bool ok) { started = ok; });
    // One pass of the event loop at a time, so the tick comes between the server's end and the start
    // taking it up, as the supervision timer may.
    const QDeadlineTimer limit(10000);
    while (server.is_running() && !limit.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    // The gap the test needs: the process is gone while the start is still open. Were busy already
    // off, the tick below would come too late to show anything.
    ASSERT_TRUE(server.busy());
    // The tick has to see that a start is under way and leave the ended process to it, so that the
    // callback still gets its false and the box quotes the log.
    server.poll_process();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.has_value(); }, 10000));
    EXPECT_FALSE(*started);
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_TRUE(ui.boxes[0].text.contains(QString::fromUtf8(BIND_ERROR))) << ui.boxes[0].text.toStdString();
}

// An installer that takes a while on its thread and then leaves an initialised data folder.
void slow_installer(ScriptedToolRunner& tools, const AppLayout& layout) {
    // place_fake_mariadbd leaves an initialised folder; removing it makes the next start run the
    // installer first.
    QDir(layout.DB_DATA_DIR).removeRecursively();
    touch(layout.MARIADB_INSTALL_DB_EXE);
    // Copied into the function below, which runs after this call has returned.
    const QString data_file = layout.DB_DATA_DIR + QStringLiteral("/ibdata1");
    tools = ScriptedToolRunner([data_file](const ToolRun&) {
        // 300 ms keep the installer phase open long enough for a second start or a shutdown to
        // fall into it.
        QThread::msleep(300);
        touch(data_file);
        return ScriptedToolRunner::exited(0);
    });
}

// The first start begins the work, the second comes during the installer and the third while the
// launched server is awaited. The later two just add their callbacks, and the three are called
// together when the start concludes.
TEST_F(MariaDbServerLogic, StartWhileOneRunsStartsNothingAndHearsItsOutcome) {
    ASSERT_TRUE(place_fake_mariadbd(app.layout(), NEVER_LISTENS));
    slow_installer(*tools, app.layout());
    settings.database_port = 1;
    QList<bool> outcomes;
    const auto record = [&outcomes](bool ok) { outcomes.append(ok); };

    server.start_database(true, record);
    EXPECT_TRUE(server.busy());
    EXPECT_EQ(ui.db_status, QStringLiteral("MariaDB wird initialisiert..."));
    server.start_database(false, record);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.is_running(); }, 10000));
    EXPECT_EQ(ui.db_status, QStringLiteral("MariaDB wird gestartet..."));
    server.start_database(false, record);
    // A running process does not yet count as a started server, so nobody has been told anything.
    EXPECT_TRUE(outcomes.isEmpty());

    // Nothing accepts on port 1: at the wait's bound the busy server counts as started.
    EXPECT_TRUE(
        scheduler.history.contains({MariaDbServer::START_WAIT_MS, QStringLiteral("database_start_wait")}));
    // Fired by hand, so the test does not have to sit through START_WAIT_MS.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("database_start_wait")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() == 3; }, 5000));
    EXPECT_EQ(outcomes, (QList<bool>{true, true, true}));
    // One installer run, and below one start line in the log, show that the joined starts launched
    // nothing of their own.
    EXPECT_EQ(tools->requests.size(), 1);
    EXPECT_EQ(read_text(server.log_path()).count(QStringLiteral("--- DB Start ")), 1);
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB wurde auf Port 1 gestartet."));
    EXPECT_EQ(ui.db_status, QStringLiteral("Läuft auf Port 1"));
}

struct ShutdownCase {
    const char* label;
    bool during_installer;  // else during the wait for the launched server
};

void PrintTo(const ShutdownCase& c, std::ostream* out) {
    *out << c.label;
}

class ShutdownDuringAStartTest : public MariaDbServerLogic,
                                 public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownDuringAStartTest, LeavesNoServerBehind) {
    const ShutdownCase& c = GetParam();
    ASSERT_TRUE(place_fake_mariadbd(app.layout(), NEVER_LISTENS));
    // Decides the phase: with the slow installer the start is busy before a server exists; without
    // it the server is launched and then awaited, as it accepts no connection.
    if (c.during_installer) {
        slow_installer(*tools, app.layout());
    }
    settings.database_port = 1;
    std::optional<bool> started;
    server.start_database(true, [&started](bool ok) { started = ok; });
    // 0 stands for no process, as in server_pid. In the installer case it stays 0, and the check
    // for a leftover process is left out.
    qint64 pid = 0;
    if (!c.during_installer) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.is_running(); }, 10000));
        pid = server.server_pid();
    }
    ASSERT_TRUE(server.busy());

    server.stop_database_and_wait();
    EXPECT_FALSE(server.busy());
    // Checked before the event loop runs again: the blocking stop must itself answer the start's
    // callback with false. An empty optional would mean the caller was left waiting.
    EXPECT_EQ(started, std::optional<bool>(false));
    // The installer was waited for: it finished its folder.
    EXPECT_TRUE(QFileInfo::exists(app.layout().DB_DATA_DIR + QStringLiteral("/ibdata1")));
    // Late results of the start (the installer's, the wait's) bring no server back.
    QTest::qWait(500);
    // The 500 ms before this are longer than the installer's 300 ms and give queued results time
    // to be delivered.
    EXPECT_FALSE(server.is_running());
    EXPECT_EQ(server.server_pid(), 0);
    if (pid != 0) {
        EXPECT_FALSE(process_exists(pid));
    }
    // The installer case stops before the launch that writes this line, the other case after it.
    EXPECT_EQ(read_text(server.log_path()).count(QStringLiteral("--- DB Start ")),
              c.during_installer ? 0 : 1);
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(ui.status.contains(QStringLiteral("gestartet")));
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port 1"));
}

INSTANTIATE_TEST_SUITE_P(Phases, ShutdownDuringAStartTest,
                         ::testing::Values(ShutdownCase{"during_the_installer", true},
                                           ShutdownCase{"during_the_wait_for_the_server", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MariaDbServerLogic, StopOfAServerDeafToTheRequestKillsItAfterTheWait) {
    ASSERT_TRUE(place_fake_mariadbd(app.layout(), DEAF_TO_THE_REQUEST));
    settings.database_port = 1;
    server.start_database(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.is_running(); }, 10000));
    // Ends the start at its bound, so that the stop below deals with a started server and not with
    // a start under way.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("database_start_wait")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.busy(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return read_all(server.log_path()).contains(DEAF_NOW); }, 5000));
    // Read now, because server_pid gives 0 once the server is gone.
    const qint64 pid = server.server_pid();

    server.stop_database();
    EXPECT_TRUE(server.busy());
    EXPECT_EQ(ui.db_status, QStringLiteral("MariaDB wird gestoppt..."));
    // Real time for the request to reach the process. The kill hangs on the manual scheduler, so
    // it cannot come in during this wait.
    QTest::qWait(300);
    EXPECT_TRUE(server.is_running()) << "the request is not heard";
    EXPECT_TRUE(scheduler.history.contains(
        {MariaDbServer::STOP_REQUEST_WAIT_MS, QStringLiteral("database_stop_kill")}));
    // The time for the request is up and the process is killed. A second timer,
    // database_stop_wait, then bounds the wait for its end; it need not be fired, because the
    // killed process ends by itself.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("database_stop_kill")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.busy(); }, 5000));
    EXPECT_TRUE(
        scheduler.history.contains({MariaDbServer::STOP_KILL_WAIT_MS, QStringLiteral("database_stop_wait")}));
    EXPECT_FALSE(server.is_running());
    EXPECT_FALSE(process_exists(pid));
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB wurde gestoppt."));
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port 1"));
    EXPECT_TRUE(read_text(server.log_path()).contains(QStringLiteral("--- DB Stop ")));
    EXPECT_TRUE(ui.boxes.isEmpty());
}

// A stand-in that serves once for half a second and then can no longer start: the supervision tries
// three times, after 2 s and 4 s, quietly, and then gives up with one box naming the log.
TEST_F(MariaDbServerLogic, SupervisionGivesUpAfterThreeFailedRestartsWithOneBox) {
    // Listening without a port number lets the system pick a free one; closing the probe gives it
    // up again for php.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    settings.database_port = probe.serverPort();
    probe.close();
    // The file $0.ran, beside the script, marks the first run. That run creates it and listens for
    // 500000 microseconds, half a second; a later run finds it, writes the error line and exits
    // with 1. exec keeps the process id, so the watched process is php itself.
    ASSERT_TRUE(place_fake_mariadbd(
        app.layout(), "if [ -e \"$0.ran\" ]; then echo '" + BIND_ERROR +
                          "'; exit 1; fi\ntouch \"$0.ran\"\n"
                          "exec php -r '$s = stream_socket_server(\"tcp://127.0.0.1:" +
                          QByteArray::number(settings.database_port) + "\"); usleep(500000);'\n"));
    std::optional<bool> started;
    server.start_database(true, [&started](bool ok) { started = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.has_value(); }, 10000));
    ASSERT_TRUE(*started);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.is_running(); }, 5000));

    // Started before the first tick, so the delays counted from that tick lie fully inside the
    // measured time.
    QElapsedTimer clock;
    clock.start();
    QStringList panel;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // qWaitFor calls this over and over and runs the event loop in between, so a call acts
            // as one supervision tick.
            server.poll_process();
            // A text is kept just when it changes, so the list gives the order of the panel's
            // states, however many ticks passed.
            if (panel.isEmpty() || panel.last() != ui.db_status) {
                panel.append(ui.db_status);
            }
            return !ui.boxes.isEmpty();
        },
        20000));
    // 2000 + 4000 = 6000 ms at the least; the limit of 20000 ms leaves room for the tries
    // themselves.
    EXPECT_GE(clock.elapsed(), 2000 + 4000) << "the tries wait 2 s and 4 s";
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB ausgefallen"));
    EXPECT_TRUE(ui.boxes[0].text.contains(QDir::toNativeSeparators(server.log_path())));
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB ist ausgefallen; die Datenbanken sind nicht erreichbar."));
    EXPECT_EQ(ui.db_status, QStringLiteral("Ausgefallen \u2013 Port %1").arg(settings.database_port));
    EXPECT_TRUE(panel.contains(QStringLiteral("Ausgefallen \u2013 wird neu gestartet")))
        << panel.join(" | ").toStdString();

    // Given up, the ticks start nothing more; the user's start tries again.
    server.poll_process();
    // A fourth try would show as busy right after the tick.
    EXPECT_FALSE(server.busy());
    server.start_database_from_button();
    EXPECT_TRUE(server.busy());
}
#endif

}  // namespace
