// A manager that is killed outright (a crash, the task manager) must take its servers with it, so that no
// php-cgi, Caddy or MariaDB keeps the ports for the next start. On Windows the job object does this; its
// test runs with the Windows layer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTcpSocket>
#include <QThread>

#include "instances/serving_stack.h"
#include "settings/config_store.h"
#include "support/built_program.h"
#include "support/require_runtime.h"
#include "support/temp_app_dir.h"

#ifdef Q_OS_LINUX
#include <signal.h>

namespace {

// The parent of every process that is alive (zombies count as gone: they hold no port).
QMap<qint64, qint64> parents_of_live_processes() {
    QMap<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process can end between the listing and the open; it is then left out as gone.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold blanks and parentheses, so read after the last ')'.
        const QByteArray text = stat.readAll();
        // For "42 (a) b) S 7 ..." the cut starts two characters after the last ')', past the
        // blank, and gives "S" as the state and "7" as the parent. An empty read yields a single
        // field and fails the size check below.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] != "Z") {
            parents.insert(entry.toLongLong(), fields[1].toLongLong());
        }
    }
    return parents;
}

// Follows the parent links of one snapshot, so the root must still be alive: once it dies, its
// children get another parent and can no longer be traced to it.
QSet<qint64> descendants_of(qint64 root) {
    const QMap<qint64, qint64> parents = parents_of_live_processes();
    QSet<qint64> found{root};
    // One pass is not enough, because the map is sorted by pid and a child can have a lower pid
    // than its parent. With root 10, 20 under 10 and 15 under 20, the first pass finds 20, the
    // second 15, and the third adds nothing and ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            if (found.contains(it.value()) && !found.contains(it.key())) {
                found.insert(it.key());
                grew = true;
            }
        }
    }
    found.remove(root);
    return found;
}

// Looks the pids up directly instead of through their parent, so it still works after the manager
// is gone.
QSet<qint64> still_alive(const QSet<qint64>& pids) {
    const QMap<qint64, qint64> parents = parents_of_live_processes();
    QSet<qint64> alive;
    for (qint64 pid : pids) {
        if (parents.contains(pid)) {
            alive.insert(pid);
        }
    }
    return alive;
}

// Whatever the test's outcome, nothing it started stays behind.
struct KillsWhatRemains {
    // Also runs when a failed ASSERT leaves the test early. The descendants are collected before
    // the manager is killed, while the parent links still lead to it.
    ~KillsWhatRemains() {
        QSet<qint64> remaining = still_alive(children);
        if (manager.state() != QProcess::NotRunning) {
            remaining += descendants_of(manager.processId());
            manager.kill();
            manager.waitForFinished(5000);
        }
        for (qint64 pid : remaining) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    QProcess manager;
    // Stays empty until both servers answer; before that the destructor finds the processes
    // through the running manager.
    QSet<qint64> children;
};

bool accepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return socket.waitForConnected(300);
}

TEST(ProgramCrash, NoServerOutlivesAManagerKilledWithSigkill) {
    TempAppDir app(TempAppDir::Runtime::Provisioned);
    REQUIRE_RUNTIME(app);
    const QString program = copy_built_program(app.path());
    ASSERT_FALSE(program.isEmpty()) << "the program is not built: " << built_program().toStdString();

    ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("www")));
    Instance shop;
    shop.name = QStringLiteral("Shop");
    shop.webroot = QStringLiteral("www");
    shop.port = free_loopback_port();
    // Nothing in the test presses a start button, so the instance has to come up with the program.
    shop.autostart = true;
    DbSettings db;
    db.database_port = free_loopback_port();
    db.phpmyadmin_enabled = false;
    // The settings must be on disk before the program starts, since it is given no arguments.
    save_config(app.layout(), {shop}, db);

    KillsWhatRemains started;
    QProcess& manager = started.manager;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    manager.setProcessEnvironment(environment);
    // Passes the program's error output on to the test's own, where a failed start can be read.
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager.start(program, {});
    ASSERT_TRUE(manager.waitForStarted(10000));
    // Counts only the sleeps, up to 60 seconds; the time spent in the connection attempts comes on
    // top.
    for (int waited = 0; waited < 60000 && !(accepts(shop.port) && accepts(db.database_port));
         waited += 300) {
        ASSERT_EQ(manager.state(), QProcess::Running);
        QThread::msleep(300);
    }
    ASSERT_TRUE(accepts(shop.port)) << "the instance did not start";
    ASSERT_TRUE(accepts(db.database_port)) << "the database did not start";
    // Must be taken before the kill, while the children still name the manager as their parent.
    started.children = descendants_of(manager.processId());
    const QSet<qint64>& children = started.children;
    ASSERT_GE(children.size(), 6) << "four workers, Caddy and MariaDB";

    ::kill(static_cast<pid_t>(manager.processId()), SIGKILL);
    ASSERT_TRUE(manager.waitForFinished(10000));
    QSet<qint64> survivors = still_alive(children);
    // The servers need not be gone at the very moment the manager is, so they get up to 15
    // seconds, checked every 100 ms.
    for (int waited = 0; waited < 15000 && !survivors.isEmpty(); waited += 100) {
        QThread::msleep(100);
        survivors = still_alive(children);
    }
    EXPECT_TRUE(survivors.isEmpty()) << survivors.size() << " children outlived the manager";
    // The ports are tried as well, which would also show a server that was not among the recorded
    // pids.
    EXPECT_FALSE(accepts(shop.port));
    EXPECT_FALSE(accepts(db.database_port));
}

}  // namespace

#endif
