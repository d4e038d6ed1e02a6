// The real program, copied into a provisioned application folder, with MariaDB, phpMyAdmin and one
// instance starting automatically: ended by SIGTERM it stops every server it started within the stop
// times; killed by SIGKILL it leaves none of them running either.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <cstdio>

#include "instances/serving_stack.h"
#include "settings/config_store.h"

#ifndef Q_OS_WIN
#include <signal.h>

namespace {

// The servers the manager starts, by the name of their program.
const QStringList SERVER_PROGRAMS = {QStringLiteral("mariadbd"), QStringLiteral("php"),
                                     QStringLiteral("php-cgi"), QStringLiteral("caddy")};
// Stop times: workers 3 s + 2 s, Caddy 5 s, phpMyAdmin 3 s + 2 s, MariaDB 5 s + 2 s, one after the other.
constexpr int STOP_TIMES_MS = (3000 + 2000) + 5000 + (3000 + 2000) + (5000 + 2000);

// One process as its stat file in /proc describes it at the moment of reading.
struct ProcessInfo {
    qint64 pid = 0;
    qint64 parent = 0;
    QString name;
    bool zombie = false;
};

// Gives nothing when the process is gone or its stat line cannot be taken apart, so callers treat
// both as not running.
std::optional<ProcessInfo> process_info(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = stat.readAll();
    // The name stands in parentheses and may itself hold spaces or parentheses, hence the first
    // opening and the last closing one. From "12 (a) b) S 1" come the name "a) b" and the fields
    // "S" and "1", the state and the parent.
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2) {
        return std::nullopt;
    }
    return ProcessInfo{pid, fields[1].toLongLong(), QString::fromUtf8(text.mid(open + 1, close - open - 1)),
                       fields[0] == "Z"};
}

// Every living process below root.
QList<ProcessInfo> descendants(qint64 root) {
    // Reads all processes once and then searches that list, so /proc is not walked again for each
    // level of the tree.
    QList<ProcessInfo> all;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric) {
            // A process may end between the listing and this read; it is then left out, as is a
            // zombie, which has ended and only waits for its parent to collect it.
            if (const std::optional<ProcessInfo> info = process_info(pid); info && !info->zombie) {
                all.append(*info);
            }
        }
    }
    QList<ProcessInfo> found;
    // Goes down level by level: with root 100, its child 200 and that one's child 300, the queue
    // holds 100, then 200, then 300, and found ends as 200, 300. The root itself is not in the
    // result.
    QList<qint64> parents{root};
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        for (const ProcessInfo& info : all) {
            if (info.parent == parent) {
                found.append(info);
                parents.append(info.pid);
            }
        }
    }
    return found;
}

// What a process that should have ended is doing: its state and the kernel function it waits in.
QString process_state(qint64 pid) {
    // Either file may be missing or unreadable; the text then holds just what could be read, and
    // is empty for a process that is gone.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
    QString state;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            // The signal masks tell whether a signal is still pending, blocked or ignored, which
            // helps to explain a server that did not end.
            if (line.startsWith("State:") || line.startsWith("SigPnd:") || line.startsWith("ShdPnd:") ||
                line.startsWith("SigBlk:") || line.startsWith("SigIgn:") || line.startsWith("Threads:")) {
                state += QString::fromUtf8(line.simplified()) + QLatin1Char(' ');
            }
        }
    }
    if (wchan.open(QIODevice::ReadOnly)) {
        state += QStringLiteral("wchan: ") + QString::fromUtf8(wchan.readAll());
    }
    return state;
}

// The last 3000 bytes at most, or a note in their place, so a failure message can be built even
// without a log.
QString log_tail(const QString& path) {
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(%1 not readable)").arg(path);
    }
    return QString::fromUtf8(log.readAll().right(3000));
}

// A zombie counts as ended, as it no longer runs any code.
bool alive(qint64 pid) {
    const std::optional<ProcessInfo> info = process_info(pid);
    return info && !info->zombie;
}

// Name and process number, such as "caddy (123)", for messages and the printed figures.
QStringList names(const QList<ProcessInfo>& processes) {
    QStringList list;
    for (const ProcessInfo& info : processes) {
        list.append(QStringLiteral("%1 (%2)").arg(info.name).arg(info.pid));
    }
    return list;
}

// Runs the manager in a folder of its own and remembers the processes below it. Each test starts
// everything, ends the manager with a signal and then asks survivors() which of the remembered
// processes still live.
class NoOrphans : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_RUNTIME(app);
        const QString built = QFileInfo(QStringLiteral(APPSERVER_MANAGER_EXE)).absoluteFilePath();
        // The manager runs from a copy inside the application folder, next to the configuration
        // saved below.
        program = app.path() + QStringLiteral("/veltrane-appserver");
        ASSERT_TRUE(QFile::copy(built, program));
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeUser);
        DbSettings db;
        // Ports are picked per test, so servers already running on this machine do not get in the
        // way.
        db.database_port = free_loopback_port();
        database_port = db.database_port;
        db.phpmyadmin_port = free_loopback_port();
        Instance inst;
        inst.name = QStringLiteral("Waise");
        inst.webroot = QStringLiteral("instances/anwendung/www");
        inst.port = free_loopback_port();
        // Without this the instance would not come up by itself, and the wait for the workers and
        // Caddy would run out.
        inst.autostart = true;
        save_config(app.layout(), {inst}, db);
    }

    void TearDown() override {
        // Cleans up after a failed test too, working from the remembered list, because servers
        // that outlived the manager can no longer be found below it.
        for (const ProcessInfo& info : started) {
            if (alive(info.pid)) {
                ::kill(static_cast<pid_t>(info.pid), SIGKILL);
            }
        }
        if (manager.state() != QProcess::NotRunning) {
            manager.kill();
            manager.waitForFinished(5000);
        }
    }

    // Starts the program and waits until every server of the autostart runs: MariaDB, phpMyAdmin,
    // four workers and Caddy. The database counts once the manager's own mariadbd takes connections: the
    // installer of a new data folder runs a mariadbd of its own meanwhile, beside the other servers. It
    // has finished its start only once it says so in its log; one told to end before takes many seconds
    // on a busy machine, and the instance is up well before.
    void start_and_wait_for_servers() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the Qt program run on a machine without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        manager.setProcessEnvironment(environment);
        // The manager's error output goes straight to that of the test, where it can be read
        // beside a failure.
        manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager.start(program, {});
        ASSERT_TRUE(manager.waitForStarted(10000));
        const bool all_up = QTest::qWaitFor(
            [&] {
                // Renewed on every poll, so after a timeout it still shows what was running, for
                // the message and for TearDown.
                started = descendants(manager.processId());
                QMap<QString, int> count;
                for (const ProcessInfo& info : started) {
                    // Only a mariadbd started directly by the manager counts; one run by the
                    // installer has the installer's process as its parent and is passed over.
                    if (info.name != QStringLiteral("mariadbd") || info.parent == manager.processId()) {
                        ++count[info.name];
                    }
                }
                // Running processes alone are not enough: the database must also accept a
                // connection and have logged that it is ready.
                return count.value("mariadbd") >= 1 && count.value("php") >= 1 &&
                       count.value("php-cgi") >= PHP_FCGI_WORKERS && count.value("caddy") >= 1 &&
                       accepts_connection(QStringLiteral("127.0.0.1"), database_port) &&
                       read_text(app.layout().DB_LOG_DIR + QStringLiteral("/mariadb.log"))
                           .contains(QStringLiteral("ready for connections"));
            },
            120000);
        ASSERT_TRUE(all_up) << "running: " << names(started).join(", ").toStdString();
        // Taken once more after the wait, so the tests measure against the processes that are up
        // now, without helpers that have ended since.
        started = descendants(manager.processId());
    }

    // One line for each process left, with its state, for the failure message.
    QString survivor_states() const {
        QStringList states;
        for (const ProcessInfo& info : survivors()) {
            states.append(
                QStringLiteral("%1 (%2): %3").arg(info.name).arg(info.pid).arg(process_state(info.pid)));
        }
        return states.join(QLatin1Char('\n'));
    }

    // Checks the remembered processes one by one rather than searching below the manager: once
    // that has ended, its children get another parent and a search from it would find nothing.
    QList<ProcessInfo> survivors() const {
        QList<ProcessInfo> left;
        for (const ProcessInfo& info : started) {
            if (alive(info.pid)) {
                left.append(info);
            }
        }
        return left;
    }

    // Declared before manager, so it is destroyed after it.
    TempAppDir app{TempAppDir::Runtime::Provisioned};
    int database_port = 0;
    QString program;
    QProcess manager;
    QList<ProcessInfo> started;
};

TEST_F(NoOrphans, AfterSigtermEveryServerIsGoneWithinTheStopTimes) {
    start_and_wait_for_servers();
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(manager.processId()), SIGTERM), 0);
    // Waits 10 s longer than the 22 s of stop times, so a manager that is somewhat too slow is
    // still measured and fails on the time below.
    ASSERT_TRUE(manager.waitForFinished(STOP_TIMES_MS + 10000));
    // A server may vanish a moment after the manager, hence the short polling. The clock keeps
    // running, so this time counts towards the limit as well.
    const bool all_gone = QTest::qWaitFor([&] { return survivors().isEmpty(); }, 2000);
    std::printf(
        "[ figures  ] SIGTERM: manager and its %lld processes (%s) ended after %lld ms (stop times "
        "%d ms), exit code %d\n",
        static_cast<long long>(started.size()), names(started).join(", ").toUtf8().constData(),
        static_cast<long long>(clock.elapsed()), STOP_TIMES_MS, manager.exitCode());
    EXPECT_TRUE(all_gone) << "left: " << names(survivors()).join(", ").toStdString();
    EXPECT_LE(clock.elapsed(), STOP_TIMES_MS);
    // A normal exit shows that the manager handled the signal and left by itself; dying from
    // SIGTERM would be reported as a crash exit.
    EXPECT_EQ(manager.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(manager.exitCode(), 0);
}

// SIGKILL cannot be caught, so no stop code of the manager runs and the servers have to end
// without its help.
TEST_F(NoOrphans, AfterSigkillNoServerSurvives) {
    start_and_wait_for_servers();
    ASSERT_EQ(::kill(static_cast<pid_t>(manager.processId()), SIGKILL), 0);
    ASSERT_TRUE(manager.waitForFinished(5000));
    // Started only after the manager has ended, so the figure is the time the servers outlived it.
    QElapsedTimer clock;
    clock.start();
    const bool all_gone = QTest::qWaitFor([&] { return survivors().isEmpty(); }, 10000);
    std::printf(
        "[ figures  ] SIGKILL: %lld of %lld processes still running %lld ms after the manager died%s\n",
        static_cast<long long>(survivors().size()), static_cast<long long>(started.size()),
        static_cast<long long>(clock.elapsed()),
        all_gone ? "" : (": " + names(survivors()).join(", ")).toUtf8().constData());
    // The states and the end of the database log are gathered only if the check fails, as the
    // streamed parts are not evaluated otherwise.
    EXPECT_TRUE(all_gone) << "orphans: " << names(survivors()).join(", ").toStdString() << "\nstates:\n"
                          << survivor_states().toStdString() << "\nend of mariadb.log:\n"
                          << log_tail(app.layout().DB_LOG_DIR + QStringLiteral("/mariadb.log")).toStdString();
}

}  // namespace
#endif
