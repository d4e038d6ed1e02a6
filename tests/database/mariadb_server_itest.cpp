/*
 * Runs the server control against a real MariaDB installation: first start, initialisation of the
 * data folder, stop, and restart after a crash. The inherited fixture supplies the server, its
 * settings, the application folder and a ui object that records status texts and boxes. Starting,
 * stopping and noticing a dead process depend on the event loop, so tests use the follow helpers
 * or QTest::qWaitFor(), which keep it turning. The supervision acts on a tick, which the crash
 * tests trigger themselves by calling poll_process(). Results are checked from outside as well,
 * through the port, the process id, the log and the data folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "database/real_database_fixture.h"
#include "settings/port_probe.h"
#include "support/process_probe.h"
#include "support/test_files.h"
#include "support/this_process.h"

#ifndef Q_OS_WIN
#include <signal.h>
#endif

namespace {

using MariaDbServerReal = RealDatabaseTest;

TEST_F(MariaDbServerReal, AdminRunOnAStoppedServerStartsItInitialisesAndWaitsForIt) {
    // The first start initialises the data folder; the client must not run before the server accepts.
    const OpResult result = server.run_admin_sql(QStringLiteral("SELECT 'da' AS antwort;\n"));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // The message is the client's output, with the column header on the first line and the rows
    // below it.
    EXPECT_EQ(result.message, QStringLiteral("antwort\nda"));
    EXPECT_TRUE(server.is_running());
    // The mysql folder holds the system tables, so its presence shows that the data folder was
    // initialised. Other tests here rely on the same sign.
    EXPECT_TRUE(QFileInfo(app.layout().DB_DATA_DIR + QStringLiteral("/mysql")).isDir());
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB wurde auf Port %1 gestartet.").arg(settings.database_port));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(port_is_free(QStringLiteral("127.0.0.1"), settings.database_port));

    // The panel follows 500 ms after the start.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ui.db_status == QStringLiteral("Läuft auf Port %1").arg(settings.database_port); },
        3000))
        << ui.db_status.toStdString();

    // Root logs in over TCP without a password, and there is neither an anonymous account nor a test
    // database.
    const OpResult accounts = server.run_admin_sql(
        QStringLiteral("SELECT COUNT(*) FROM mysql.user WHERE user = '';\nSHOW DATABASES LIKE 'test';\n"));
    ASSERT_TRUE(accounts.ok) << accounts.message.toStdString();
    // The exact comparison covers both statements: the count prints its header and 0, while a SHOW
    // DATABASES without a match prints nothing, not even a header.
    EXPECT_EQ(accounts.message, QStringLiteral("COUNT(*)\n0"));
}

// An application folder deep enough that a socket inside its data folder would pass the socket address
// limit: the server still starts and answers.
TEST_F(MariaDbServerReal, DeepApplicationFolderStartsAndAnswers) {
    const QString deep = app.path() + QStringLiteral("/") + QString(100, u'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    // The deep folder borrows the real installation through a link, so just its data folder is
    // new.
    ASSERT_TRUE(QFile::link(app.layout().MARIADB_DIR, deep + QStringLiteral("/mariadb")));
    const AppLayout layout(deep);
    // Makes sure the path really is too long. The size is taken after encodeName() because the
    // limit counts bytes, not characters.
    ASSERT_GT(QFile::encodeName(layout.DB_DATA_DIR + QStringLiteral("/mysqld.sock")).size(), 107);
    // Uses the same settings, and so the same port, as the fixture's server, which this test never
    // starts.
    MariaDbServer deep_server(layout, settings, ui, tools, qt_timer_scheduler());
    ASSERT_TRUE(start_and_follow(deep_server)) << (ui.boxes.isEmpty() ? "" : ui.boxes[0].text.toStdString());
    const OpResult answer = deep_server.run_admin_sql(QStringLiteral("SELECT 'tief' AS antwort;\n"));
    EXPECT_TRUE(answer.ok) << answer.message.toStdString();
    EXPECT_EQ(answer.message, QStringLiteral("antwort\ntief"));
    EXPECT_TRUE(ui.boxes.isEmpty());
    // deep_server is local to this test, so its process is stopped before the object goes out of
    // scope.
    stop_and_follow(deep_server);
}

// The folder exists but is empty, so its mere existence must not be taken as a sign of an
// initialised database.
TEST_F(MariaDbServerReal, EmptyDataFolderIsInitialised) {
    ASSERT_TRUE(QDir().mkpath(app.layout().DB_DATA_DIR));
    start_and_wait();
    EXPECT_TRUE(QFileInfo(app.layout().DB_DATA_DIR + QStringLiteral("/mysql")).isDir());
}

// A folder with foreign content must be left as it is: no system tables may be created next to the
// stray file.
TEST_F(MariaDbServerReal, DataFolderWithAStrayFileIsNotInitialised) {
    ASSERT_TRUE(QDir().mkpath(app.layout().DB_DATA_DIR));
    QFile stray(app.layout().DB_DATA_DIR + QStringLiteral("/notiz.txt"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    // With true as the second argument a failed start raises no box, as the test for the taken
    // port shows. The return value is not checked, since this test is about the data folder.
    start_and_follow(server, true);
    stop_and_follow(server);
    EXPECT_FALSE(QFileInfo::exists(app.layout().DB_DATA_DIR + QStringLiteral("/mysql")));
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(MariaDbServerReal, TakenPortIsReported) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, static_cast<quint16>(settings.database_port)));
    // The same start is tried twice, first silently and then as a normal one. Both fail, but only
    // the second may show a box.
    EXPECT_FALSE(start_and_follow(server, true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(start_and_follow(server));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("DB-Port belegt"));
    // The holder is this test's own server.
    EXPECT_EQ(ui.boxes[0].text, port_taken_by_this_process(settings.database_port));
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port %1").arg(settings.database_port));
    EXPECT_FALSE(server.is_running());
    // Without a log there was no start marker either: the port is checked before the server is
    // launched.
    EXPECT_FALSE(QFileInfo::exists(server.log_path()));
}

TEST_F(MariaDbServerReal, StopWritesTheStopMarkerAndTheServerIsGone) {
    start_and_wait();
    // Read while the server is up, because after the stop the process id is needed to ask the
    // system itself whether the process has gone.
    const qint64 pid = server.server_pid();
    ASSERT_GT(pid, 0);
    stop_and_follow(server);
    EXPECT_FALSE(server.is_running());
    EXPECT_FALSE(process_exists(pid));
    EXPECT_TRUE(port_is_free(QStringLiteral("127.0.0.1"), settings.database_port));
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB wurde gestoppt."));
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port %1").arg(settings.database_port));

    const QString log = read_text(server.log_path());
    // Anchored at both ends, so nothing may stand before the start marker or after the stop
    // marker. The dot has to match line breaks, as the server's own output between the markers
    // spans many lines.
    static const QRegularExpression markers(
        QStringLiteral(
            "^\\n--- DB Start \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---\\n.*ready for connections.*\\n"
            "--- DB Stop \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---\\n$"),
        QRegularExpression::DotMatchesEverythingOption);
    EXPECT_TRUE(markers.match(log).hasMatch()) << log.toStdString();

    // A second run appends to the same log.
    start_and_wait();
    stop_and_follow(server);
    // Two start markers mean that the second start did not truncate the log of the first.
    EXPECT_EQ(read_text(server.log_path()).count(QStringLiteral("\n--- DB Start ")), 2);
}

#ifndef Q_OS_WIN
TEST_F(MariaDbServerReal, ServerKilledFromOutsideIsStartedAgainByTheNextTick) {
    start_and_wait();
    // The panel follows the start with a delay. Without this wait, the check below that it still
    // says "Läuft" after the kill could fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.db_status.startsWith(QStringLiteral("Läuft")); }, 3000));
    const qint64 pid = server.server_pid();
    // SIGKILL cannot be caught, so the server has no chance to shut down in order.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.is_running(); }, 5000));
    EXPECT_TRUE(ui.db_status.startsWith(QStringLiteral("Läuft"))) << "the panel changes only with the tick";

    // The tick notices the lost server and begins the restart, but returns before it is finished;
    // the end is awaited through busy().
    server.poll_process();
    EXPECT_TRUE(server.busy()) << "the restart follows at once after a long run";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.busy(); }, 30000));
    EXPECT_TRUE(server.is_running());
    // A different process id proves that this is a new server and not the old one still running.
    EXPECT_NE(server.server_pid(), pid);
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB war ausgefallen und wurde neu gestartet."));
    EXPECT_TRUE(ui.boxes.isEmpty());
    // The stop marker belongs to a requested stop, so a crash must not leave one.
    EXPECT_FALSE(read_text(server.log_path()).contains(QStringLiteral("--- DB Stop")));
    const OpResult answer = server.run_admin_sql(QStringLiteral("SELECT 'wieder da' AS antwort;\n"));
    EXPECT_EQ(answer.message, QStringLiteral("antwort\nwieder da")) << answer.message.toStdString();

    // The user's stop ends the supervision: a server stopped by hand stays stopped.
    stop_and_follow(server);
    server.poll_process();
    EXPECT_FALSE(server.busy());
    EXPECT_FALSE(server.is_running());
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port %1").arg(settings.database_port));
}

// Rows inserted one transaction each while the server is killed: every row the client saw committed is
// there after the supervision's restart (InnoDB's recovery), none is half there.
TEST_F(MariaDbServerReal, KillDuringWritesLosesNoCommittedTransaction) {
    ASSERT_TRUE(server
                    .run_admin_sql(QStringLiteral("CREATE DATABASE haltbar;\n"
                                                  "CREATE TABLE haltbar.zeilen (id INT PRIMARY KEY) "
                                                  "ENGINE=InnoDB;\n"))
                    .ok);
    QString script;
    for (int id = 1; id <= 20000; ++id) {
        // With autocommit each INSERT is a transaction of its own. The SELECT behind it prints the
        // id after the insert has returned, so a printed id stands for a committed row. arg()
        // replaces both places of %1.
        script += QStringLiteral("INSERT INTO haltbar.zeilen VALUES (%1); SELECT %1;\n").arg(id);
    }
    QProcess writer;
    // The client is started directly, not through run_admin_sql(), because its output has to be
    // read while it is still running.
    writer.setProgram(app.layout().MARIADB_CLIENT_EXE);
    // Without column names the output is one bare id per line, and --unbuffered passes each line
    // on at once so that the test can follow the progress.
    writer.setArguments({QStringLiteral("--protocol=TCP"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("-P"), QString::number(settings.database_port), QStringLiteral("-u"),
                         QStringLiteral("root"), QStringLiteral("--batch"),
                         QStringLiteral("--skip-column-names"), QStringLiteral("--unbuffered")});
    writer.start();
    ASSERT_TRUE(writer.waitForStarted(5000));
    writer.write(script.toUtf8());
    // The channel closes after the pending bytes are written, so the whole script still reaches
    // the client.
    writer.closeWriteChannel();
    QByteArray confirmed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            confirmed += writer.readAllStandardOutput();
            // 200 confirmed rows out of 20000 place the kill in the middle of the writing.
            return confirmed.count('\n') >= 200;
        },
        20000))
        << "the client confirmed too few rows";
    ASSERT_EQ(::kill(static_cast<pid_t>(server.server_pid()), SIGKILL), 0);
    ASSERT_TRUE(writer.waitForFinished(10000));
    // Collects the lines that arrived after the last poll. Without them the number of confirmed
    // rows would be too low and a lost row could go unnoticed.
    confirmed += writer.readAllStandardOutput();
    const QList<QByteArray> ids = confirmed.trimmed().split('\n');
    const int last_confirmed = ids.last().toInt();
    // Ids start at 1 and rise by one, so line n must hold id n: 350 lines have to end in 350. A
    // gap or a cut-off last line breaks this.
    ASSERT_EQ(last_confirmed, int(ids.size())) << "the client confirms every row in order";
    ASSERT_LT(last_confirmed, 20000) << "the kill came after the last row";

    // The tick must come after the loss has been noticed, or poll_process() would still see a
    // running server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.is_running(); }, 5000));
    server.poll_process();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.busy(); }, 60000));
    ASSERT_TRUE(server.is_running());
    // The first condition finds lost rows, the second finds gaps. The server may have committed
    // one more row than the client could print: with 350 confirmed and 351 stored, 351 >= 350 and
    // MAX(id) = 351 still give 1, which an exact comparison would reject.
    const OpResult rows = server.run_admin_sql(
        QStringLiteral("SELECT COUNT(*) AS zeilen, COUNT(*) >= %1 AND MAX(id) = COUNT(*) AS vollstaendig "
                       "FROM haltbar.zeilen;\n")
            .arg(last_confirmed));
    ASSERT_TRUE(rows.ok) << rows.message.toStdString();
    // Columns are separated by tabs, so the output ends in a tab and the 1 of the second column
    // when both conditions hold.
    EXPECT_TRUE(rows.message.endsWith(QStringLiteral("\t1")))
        << "confirmed " << last_confirmed << ", found " << rows.message.toStdString();
}
#endif

TEST_F(MariaDbServerReal, PanelTextsWhileRunningStartingTwiceAndDisabling) {
    start_and_wait();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.db_status.startsWith(QStringLiteral("Läuft")); }, 3000));
    EXPECT_EQ(ui.db_status, QStringLiteral("Läuft auf Port %1").arg(settings.database_port));

    // A start while it runs shows nothing and leaves the status line alone.
    const QStringList history = ui.status_history;
    // Being up already counts as a successful start.
    EXPECT_TRUE(start_and_follow(server));
    EXPECT_EQ(ui.status_history, history);
    EXPECT_TRUE(ui.boxes.isEmpty());

    // Disabled while running: the panel says so, the server keeps running until it is stopped.
    settings.database_enabled = false;
    server.refresh_db_status();
    EXPECT_EQ(ui.db_status, QStringLiteral("Deaktiviert"));
    EXPECT_TRUE(server.is_running());
    // A running server satisfies this call even though the database is disabled.
    EXPECT_TRUE(server.ensure_database_running());
    stop_and_follow(server);
    EXPECT_FALSE(server.is_running());
    // The disabled text takes precedence over the stopped one, so the port shows up again only
    // after the setting is switched back on.
    EXPECT_EQ(ui.db_status, QStringLiteral("Deaktiviert"));

    settings.database_enabled = true;
    server.refresh_db_status();
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt \u2013 Port %1").arg(settings.database_port));
}

}  // namespace
