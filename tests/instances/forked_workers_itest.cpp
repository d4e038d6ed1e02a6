#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "instances/safe_name.h"
#include "instances/serving_stack.h"
#include "php/php_runtime.h"
#include "platform/process_identity.h"
#include "support/php_cgi_that_ends.h"
#include "support/process_probe.h"

// One php-cgi per instance that forks the workers: Linux only, where it is the instances' form.
#ifdef Q_OS_LINUX
#include <signal.h>

namespace {

class ForkedWorkersReal : public ServingStack {
  protected:
    FcgiListening listening() const override { return FcgiListening::ForkedWorkers; }

    WorkerProcess& parent(int index) const { return *pool->instance_workers().at(index).front(); }

    bool has_workers(int index, int count) const {
        return QTest::qWaitFor([&] { return worker_pids(index).size() == count; }, 30000);
    }

    // Every php-cgi of this test's application folder, whoever its parent is now.
    QList<qint64> php_cgi_processes(int index) const {
        QList<qint64> pids;
        for (qint64 pid : processes_with_argument(
                 "error_log=" +
                 QFileInfo(instance_php_log_path(app.layout(), instances[index].name)).absoluteFilePath())) {
            if (process_alive(pid)) {
                pids.append(pid);
            }
        }
        return pids;
    }

    QString log(int index) const { return read_text(instance_log_path(app.layout(), instances[index].name)); }

    static QString environment_of(qint64 pid) {
        QFile variables(QStringLiteral("/proc/%1/environ").arg(pid));
        return variables.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(variables.readAll().replace('\0', '\n'))
                   : QString();
    }
};

// The instance's worker count is what the parent forks and what the pool counts from its children; the
// log names each worker as for workers of their own.
TEST_F(ForkedWorkersReal, TheWorkerCountIsForkedByOneParentOnTheSharedSocket) {
    for (int count : {1, 4, 8}) {
        SCOPED_TRACE(count);
        const int index = add_instance(QStringLiteral("Anzahl %1").arg(count));
        instances[index].workers = count;
        pool->_start_php_cgi_workers(index, instances[index]);

        ASSERT_EQ(pool->instance_workers().at(index).size(), 1u);
        EXPECT_EQ(parent(index).forked_workers(), count);
        ASSERT_TRUE(has_workers(index, count)) << worker_pids(index).size();
        const QList<qint64> workers = worker_pids(index);
        const QList<qint64> children = child_process_ids(parent(index).pid());
        EXPECT_EQ(QSet<qint64>(workers.begin(), workers.end()),
                  QSet<qint64>(children.begin(), children.end()));
        const QList<int> ports = pool->instance_fcgi_ports().at(index);
        ASSERT_EQ(ports.size(), 1);
        // The socket is the manager's own: a file named after the port, which only this account may use.
        const QString file = fcgi_socket_file(app.layout(), ports.first());
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(pool->fcgi_socket_path(index), file);
        EXPECT_EQ(pool->fcgi_upstreams(index), QStringList({"unix/" + file}));
        EXPECT_TRUE(this_process_listens_on_file(file));
        // Owner, group and others; Qt adds the bits of the account that asks.
        EXPECT_EQ(QFile::permissions(file) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(QFile::permissions(QFileInfo(file).absolutePath()) & 0x7077,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString environment = environment_of(parent(index).pid());
        EXPECT_TRUE(environment.contains(QStringLiteral("\nPHP_FCGI_CHILDREN=%1\n").arg(count)))
            << environment.toStdString();
        EXPECT_TRUE(environment.contains("\nPHP_FCGI_MAX_REQUESTS=1000\n"));
        for (int n = 1; n <= count; ++n) {
            EXPECT_EQ(
                count_of(log(index), QStringLiteral("\n--- PHP-CGI Worker %1 Start \\d{4}-\\d\\d-\\d\\d "
                                                    "\\d\\d:\\d\\d:\\d\\d Port %2 ---\n")
                                         .arg(n)
                                         .arg(ports.first())),
                1)
                << n;
        }
        EXPECT_EQ(count_of(log(index), "--- PHP-CGI Worker \\d+ Start "), count);
    }
}

TEST_F(ForkedWorkersReal, StopEndsTheParentAndEveryWorkerAndWritesOneStopMarkerPerWorker) {
    const int index = add_instance("Shop");
    start_instance(index);
    ASSERT_TRUE(has_workers(index, 4));
    const QList<qint64> processes = pool->process_ids(index);
    ASSERT_EQ(processes.size(), 5);
    const int port = pool->instance_fcgi_ports().at(index).first();

    pool->_stop_php_cgi_workers(index);

    EXPECT_FALSE(pool->has_pool(index));
    for (qint64 pid : processes) {
        EXPECT_FALSE(process_alive(pid)) << pid;
    }
    EXPECT_TRUE(php_cgi_processes(index).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fcgi_socket_file(app.layout(), port)));
    EXPECT_EQ(count_of(log(index), "--- Stop \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---\n"), 4);
}

TEST_F(ForkedWorkersReal, AKilledWorkerIsForkedAgainByTheParentWhileThePageAnswers) {
    const int index = add_instance("Shop");
    start_instance(index);
    ASSERT_TRUE(has_workers(index, 4));
    QSignalSpy restarted(pool.get(), &PhpWorkerPool::worker_restarted);
    const qint64 parent_pid = parent(index).pid();
    const qint64 killed = worker_pids(index).first();

    ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return worker_pids(index).size() == 4 && !worker_pids(index).contains(killed); }, 30000));
    EXPECT_EQ(parent(index).pid(), parent_pid);
    EXPECT_EQ(parent(index).start_count(), 1);
    EXPECT_EQ(restarted.count(), 0);
    EXPECT_EQ(http_get_many(url(index), 40, 4).count(200), 40);
    EXPECT_TRUE(pool->drop_exited_workers().isEmpty());
}

// A parent killed from outside leaves its workers serving on the socket; the pool ends them with it and
// starts a new parent, which forks its own.
TEST_F(ForkedWorkersReal, AKilledParentTakesItsWorkersAlongAndIsStartedAgain) {
    const int index = add_instance("Shop");
    start_instance(index);
    ASSERT_TRUE(has_workers(index, 4));
    QSignalSpy restarted(pool.get(), &PhpWorkerPool::worker_restarted);
    const qint64 old_parent = parent(index).pid();
    const QList<qint64> old_workers = worker_pids(index);

    ASSERT_EQ(::kill(static_cast<pid_t>(old_parent), SIGKILL), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return restarted.count() == 1; }, 30000));
    EXPECT_EQ(restarted.at(0).at(0).toInt(), index);
    for (qint64 pid : old_workers) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !process_alive(pid); }, 10000)) << pid;
    }
    EXPECT_NE(parent(index).pid(), old_parent);
    EXPECT_EQ(parent(index).start_count(), 2);
    ASSERT_TRUE(has_workers(index, 4));
    EXPECT_EQ(php_cgi_processes(index).size(), 5);
    EXPECT_EQ(http_get(url(index)).status, 200);
    EXPECT_EQ(count_of(log(index), "--- PHP-CGI Worker \\d Start "), 8);
}

// The supervision's way for a pool that cannot run: a parent that keeps ending right after its starts is
// given up, and the pool is dropped with no php-cgi left behind.
TEST_F(ForkedWorkersReal, AParentThatKeepsEndingRightAfterItsStartIsGivenUpAndLeavesNoProcess) {
    const int index = add_instance("Shop");
    pool->_start_php_cgi_workers(index, instances[index]);
    ASSERT_TRUE(has_workers(index, 4));
    QSignalSpy given_up(pool.get(), &PhpWorkerPool::worker_given_up);
    QSignalSpy restarted(pool.get(), &PhpWorkerPool::worker_restarted);
    const int port = pool->instance_fcgi_ports().at(index).first();
    ASSERT_TRUE(make_php_cgi_end_at_start(app.layout()));
    // Killed after serving a while: only the starts after it end at once.
    QTest::qWait(PhpWorkerPool::QUICK_EXIT_MS + 300);

    ASSERT_EQ(::kill(static_cast<pid_t>(parent(index).pid()), SIGKILL), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return given_up.count() == 1; }, 30000));
    EXPECT_EQ(restarted.count(), PhpWorkerPool::CRASH_LOOP_EXITS);
    EXPECT_FALSE(pool->is_running(index));
    EXPECT_EQ(pool->drop_exited_workers(), QList<int>({index}));
    EXPECT_FALSE(pool->has_pool(index));
    EXPECT_TRUE(QTest::qWaitFor([&] { return php_cgi_processes(index).isEmpty(); }, 10000));
    EXPECT_FALSE(this_process_listens_on(port));
    EXPECT_EQ(count_of(log(index),
                       "\n--- PHP-CGI-Worker aufgegeben [^\n]*: Worker 1, 2, 3, 4: 3-mal in Folge "
                       "kurz nach dem Start beendet; die Instanz ist gestoppt ---\n"),
              1)
        << log(index).toStdString();
}

// php-cgi ends a worker after its request quota; more requests than four quotas hold make at least one
// worker reach it, and its replacement is forked from the running parent.
TEST_F(ForkedWorkersReal, WorkersPastTheirRequestQuotaAreForkedAnewAndEveryRequestIsAnswered) {
    const int index = add_instance("Last");
    start_instance(index);
    ASSERT_TRUE(has_workers(index, 4));
    const qint64 parent_pid = parent(index).pid();
    const QList<qint64> first_workers = worker_pids(index);
    const int requests = 4 * QByteArray(PHP_FCGI_MAX_REQUESTS).toInt() + 1;

    const QList<int> statuses = http_get_many(url(index), requests, 8);

    EXPECT_EQ(statuses.count(200), requests)
        << "502: " << statuses.count(502) << ", none: " << statuses.count(0);
    ASSERT_TRUE(has_workers(index, 4));
    const QList<qint64> workers = worker_pids(index);
    EXPECT_FALSE(
        std::all_of(workers.begin(), workers.end(), [&](qint64 pid) { return first_workers.contains(pid); }));
    EXPECT_EQ(parent(index).pid(), parent_pid);
    EXPECT_EQ(parent(index).start_count(), 1);
    EXPECT_TRUE(pool->drop_exited_workers().isEmpty());
}

}  // namespace
#endif
