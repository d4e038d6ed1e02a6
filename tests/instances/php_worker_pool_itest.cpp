/*
 * Starts pools of PHP workers and checks their ports, processes and log markers in the listening
 * forms the fixture is run with. A case adds an instance, starts its pool under that index and
 * reads the pool's state back by the same index. In the shared form one port serves all workers of
 * a pool; otherwise each worker has its own. A worker that ends is started again, until too many
 * quick exits in a row make the pool give it up; it then stays listed until drop_exited_workers
 * removes it. Cases that kill workers are left out on Windows.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "instances/serving_stack.h"
#include "platform/app_error.h"
#include "settings/port_probe.h"
#include "support/php_cgi_that_ends.h"
#include "support/process_probe.h"

#ifndef Q_OS_WIN
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using PhpWorkerPoolReal = ServingStackEachListening;

#ifdef Q_OS_LINUX
// Linux separates the entries in environ with NUL bytes. Turned into newlines, they let a search
// for "\nNAME=value\n" match a whole entry and not just part of one. The result is empty if the
// file cannot be opened, for example because the process has ended.
QString worker_environment(qint64 pid) {
    QFile variables(QStringLiteral("/proc/%1/environ").arg(pid));
    return variables.open(QIODevice::ReadOnly) ? QString::fromUtf8(variables.readAll().replace('\0', '\n'))
                                               : QString();
}
#endif

TEST_P(PhpWorkerPoolReal, FourWorkersOnFreePortsFrom19000SkippingAHeldPort) {
    QTcpServer holder;
    // If another program already has 19000, held stays false and the checks for the skipped port
    // are left out. The holder lives until the end of the test, so the port remains taken while
    // the pool searches.
    const bool held = port_is_free("127.0.0.1", 19000) && holder.listen(QHostAddress::LocalHost, 19000);
    const int index = add_instance("Shop 1");

    pool->_start_php_cgi_workers(index, instances[index]);

    const bool shared = GetParam() == FcgiListening::SharedSocket;
    const QList<int> ports = pool->instance_fcgi_ports().at(index);
    ASSERT_EQ(ports.size(), shared ? 1 : 4);
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    EXPECT_GE(ports.first(), PHP_FCGI_PORT_START);
    if (held) {
        EXPECT_FALSE(ports.contains(19000));
        // Exact numbers are compared only if the search got 19001, the first port after the held
        // one. If that was taken too, the looser checks above have to do.
        if (ports.first() == 19001) {
            EXPECT_EQ(ports, shared ? QList<int>({19001}) : QList<int>({19001, 19002, 19003, 19004}));
        }
    }
    // The shared socket is the manager's own (a file named after its port); a port per worker belongs to
    // the worker.
    if (shared) {
        EXPECT_TRUE(this_process_listens_on_file(fcgi_socket_file(app.layout(), ports.first())));
    } else {
        EXPECT_FALSE(this_process_listens_on(ports.first()));
    }
    const WorkerList& workers = pool->instance_workers().at(index);
    ASSERT_EQ(workers.size(), 4u);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(workers[n]->number(), n + 1);
        EXPECT_EQ(workers[n]->port(), shared ? ports[0] : ports[n]);
        EXPECT_TRUE(workers[n]->is_running());
        // A worker that owns its port opens it only once php-cgi is up, which on a busy machine can be
        // after the start's check window.
        EXPECT_TRUE(QTest::qWaitFor([&] { return worker_accepts(*pool, index, *workers[n]); }, 10000))
            << workers[n]->port();
    }
    EXPECT_TRUE(pool->is_running(index));
    EXPECT_EQ(pool->first_running_worker(index), workers[0].get());

    const QString log = read_text(app.layout().LOG_DIR + "/Shop_1-fcgi.log");
    for (int n = 0; n < 4; ++n) {
        // In the shared form all four markers carry the same port, so the worker number is what
        // tells them apart.
        EXPECT_EQ(
            count_of(
                log,
                QStringLiteral(
                    "\n--- PHP-CGI Worker %1 Start \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Port %2 ---\n")
                    .arg(n + 1)
                    .arg(workers[n]->port())),
            1)
            << log.toStdString();
    }
#ifdef Q_OS_LINUX
    const QString environment = worker_environment(workers[0]->pid());
    EXPECT_TRUE(environment.contains("\nPHPRC=" + app.layout().PHP_INI + "\n")) << environment.toStdString();
    EXPECT_TRUE(environment.contains("\nPHP_FCGI_MAX_REQUESTS=1000\n"));
    EXPECT_TRUE(environment.contains("\nPHP_INI_SCAN_DIR=\n"));
#endif
}

// The instance's own worker count: that many processes, each on its own port where the form has ports
// per worker; a count out of range (a hand-edited server.ini) starts none.
TEST_P(PhpWorkerPoolReal, TheInstancesWorkerCountStartsThatManyWorkers) {
    const int index = add_instance("Viele");
    instances[index].workers = 6;
    pool->_start_php_cgi_workers(index, instances[index]);
    EXPECT_EQ(pool->instance_workers().at(index).size(), 6u);
    EXPECT_EQ(pool->instance_fcgi_ports().at(index).size(), pool->ports_per_pool(instances[index]));

    const int wrong = add_instance("Keiner");
    instances[wrong].workers = 0;
    try {
        pool->_start_php_cgi_workers(wrong, instances[wrong]);
        // Records the failure without leaving the test, so the check that no pool was registered
        // still runs.
        ADD_FAILURE() << "a pool of no workers started";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Die Zahl der PHP-Worker muss eine ganze Zahl von 1 bis 32 sein."));
    }
    EXPECT_FALSE(pool->has_pool(wrong));
}

TEST_P(PhpWorkerPoolReal, SecondPoolGetsOtherPortsWhileTheFirstHoldsItsOwn) {
    const int first = add_instance("A");
    const int second = add_instance("B");
    pool->_start_php_cgi_workers(first, instances[first]);
    pool->_start_php_cgi_workers(second, instances[second]);
    const QList<int> a = pool->instance_fcgi_ports().at(first);
    const QList<int> b = pool->instance_fcgi_ports().at(second);
    ASSERT_EQ(b.size(), pool->ports_per_pool(instances[second]));
    for (int port : b) {
        EXPECT_FALSE(a.contains(port));
        // The lists are in ascending order, so a.last() is the highest port of the first pool. The
        // second search must pass over all of them: if the first pool holds 19000 to 19003, the
        // second begins at 19004 or later.
        EXPECT_GT(port, a.last());
    }
    EXPECT_EQ(pool->instance_workers().at(second).size(), 4u);
}

#ifndef Q_OS_WIN
TEST_P(PhpWorkerPoolReal, KilledWorkerIsBackOnItsPortWithANewStartMarker) {
    const int index = add_instance("Shop");
    pool->_start_php_cgi_workers(index, instances[index]);
    QSignalSpy restarted(pool.get(), &PhpWorkerPool::worker_restarted);
    // List position 1 holds worker number 2, the number the signal reports below. The pointer is
    // kept for comparison, because a restart has to reuse this object and change only the process
    // behind it.
    WorkerProcess* worker = pool->instance_workers().at(index)[1].get();
    const qint64 old_pid = worker->pid();
    const int port = worker->port();

    ASSERT_EQ(::kill(static_cast<pid_t>(old_pid), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return restarted.count() == 1; }, 5000));

    EXPECT_EQ(restarted.at(0).at(0).toInt(), index);
    EXPECT_EQ(restarted.at(0).at(1).toInt(), 2);
    EXPECT_EQ(restarted.at(0).at(2).toInt(), port);
    EXPECT_EQ(pool->instance_workers().at(index)[1].get(), worker);
    EXPECT_TRUE(worker->is_running());
    EXPECT_NE(worker->pid(), old_pid);
    EXPECT_EQ(worker->start_count(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker_accepts(*pool, index, *worker); }, 3000));
    EXPECT_TRUE(pool->drop_exited_workers().isEmpty());
    const QString log = read_text(worker->log_path());
    // One marker from the first start and one from the restart, both with the same port.
    EXPECT_EQ(count_of(log, QStringLiteral("\n--- PHP-CGI Worker 2 Start [^\n]* Port %1 ---\n").arg(port)),
              2);
}

TEST_P(PhpWorkerPoolReal, WorkerThatKeepsDyingRightAfterItsStartIsDroppedBySupervision) {
    const int index = add_instance("Shop");
    pool->_start_php_cgi_workers(index, instances[index]);
    QSignalSpy given_up(pool.get(), &PhpWorkerPool::worker_given_up);
    QSignalSpy restarted(pool.get(), &PhpWorkerPool::worker_restarted);
    WorkerProcess* worker = pool->instance_workers().at(index)[0].get();
    const QList<int> ports = pool->instance_fcgi_ports().at(index);

    // Each kill must lead to exactly one signal, either a restart or giving up, so the sum of both
    // counts equals the number of kills so far. With a limit of 3, kills 1 and 2 bring restarts
    // and kill 3 ends the attempts.
    for (int exit = 1; exit <= PhpWorkerPool::CRASH_LOOP_EXITS; ++exit) {
        // Checked before the kill so that pid() belongs to a live process; a pid of 0 would send
        // SIGKILL to the test's own process group.
        ASSERT_TRUE(worker->is_running());
        ASSERT_EQ(::kill(static_cast<pid_t>(worker->pid()), SIGKILL), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return restarted.count() + given_up.count() == exit; }, 5000));
    }
    EXPECT_EQ(restarted.count(), PhpWorkerPool::CRASH_LOOP_EXITS - 1);
    ASSERT_EQ(given_up.count(), 1);
    EXPECT_FALSE(worker->is_running());

    // Takes the given-up worker out of the pool's list, so the worker pointer must not be used
    // after this call. The remaining workers keep their numbers, which is why position 0 now holds
    // number 2, and the pool's port list stays as it was.
    EXPECT_EQ(pool->drop_exited_workers(), QList<int>({index}));
    ASSERT_EQ(pool->instance_workers().at(index).size(), 3u);
    EXPECT_EQ(pool->instance_workers().at(index)[0]->number(), 2);
    EXPECT_EQ(pool->first_running_worker(index)->number(), 2);
    EXPECT_EQ(pool->instance_fcgi_ports().at(index), ports);
}

TEST_P(PhpWorkerPoolReal, WorkerKilledAgainAndAgainAfterServingAWhileIsAlwaysStartedAgain) {
    const int index = add_instance("Shop");
    pool->_start_php_cgi_workers(index, instances[index]);
    QSignalSpy given_up(pool.get(), &PhpWorkerPool::worker_given_up);
    QSignalSpy restarted(pool.get(), &PhpWorkerPool::worker_restarted);
    WorkerProcess* worker = pool->instance_workers().at(index)[0].get();

    // Killed over and over from outside, each time after it has run well past a failing start.
    for (int kill = 1; kill <= PhpWorkerPool::CRASH_LOOP_EXITS + 1; ++kill) {
        // An exit this long after the start does not count towards the crash loop. One kill more
        // than the limit therefore still brings only restarts.
        QTest::qWait(PhpWorkerPool::QUICK_EXIT_MS + 300);
        ASSERT_TRUE(worker->is_running());
        ASSERT_EQ(::kill(static_cast<pid_t>(worker->pid()), SIGKILL), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return restarted.count() + given_up.count() == kill; }, 5000));
    }
    EXPECT_EQ(given_up.count(), 0);
    EXPECT_TRUE(worker->is_running());
    // The first start plus one restart for each kill: with a limit of 3 that is 4 kills and 5
    // starts.
    EXPECT_EQ(worker->start_count(), PhpWorkerPool::CRASH_LOOP_EXITS + 2);
}

TEST_P(PhpWorkerPoolReal, PhpIniThatEndsPhpCgiAtOnceFailsTheStartAndLeavesNoProcess) {
    ASSERT_TRUE(make_php_cgi_end_at_start(app.layout()));
    const int index = add_instance("Kaputt");

    try {
        pool->_start_php_cgi_workers(index, instances[index]);
        FAIL() << "the start succeeded";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Mindestens ein PHP-CGI-Worker wurde direkt wieder beendet."));
    }
    EXPECT_FALSE(pool->has_pool(index));
    EXPECT_TRUE(pool->instance_fcgi_ports().empty());

    const QString log = read_text(app.layout().LOG_DIR + "/Kaputt-fcgi.log");
    // All four workers were started and logged before the start was judged a failure. They ended
    // by themselves, so no stop marker is written.
    EXPECT_EQ(count_of(log, "--- PHP-CGI Worker \\d Start "), 4) << log.toStdString();
    EXPECT_EQ(count_of(log, "--- Stop "), 0);
    // The pool has already dropped its port list, so the ports it tried are taken from the start
    // markers in the log.
    static const QRegularExpression marker(QStringLiteral("Port (\\d+) ---"));
    for (auto it = marker.globalMatch(log); it.hasNext();) {
        const int port = it.next().captured(1).toInt();
        EXPECT_TRUE(processes_with_argument("127.0.0.1:" + QString::number(port),
                                            "PHPRC=" + QFileInfo(app.layout().PHP_INI).absoluteFilePath())
                        .isEmpty())
            << port;
        // Nothing of this run keeps the port: neither a worker (above) nor the pool's socket.
        EXPECT_FALSE(this_process_listens_on(port)) << port;
    }
}
#endif

TEST_P(PhpWorkerPoolReal, StopEndsEveryWorkerAndWritesOneStopMarkerEach) {
    const int index = add_instance("Shop");
    pool->_start_php_cgi_workers(index, instances[index]);
    // Ports and process ids are copied before the stop, since the pool forgets both with it. The
    // size check below keeps the loop over the ids from passing on an empty list.
    const QList<int> ports = pool->instance_fcgi_ports().at(index);
    const QList<qint64> pids = worker_pids(index);
    ASSERT_EQ(pids.size(), 4);

    pool->_stop_php_cgi_workers(index);

    EXPECT_FALSE(pool->has_pool(index));
    EXPECT_TRUE(pool->instance_fcgi_ports().empty());
    for (qint64 pid : pids) {
        EXPECT_FALSE(process_exists(pid)) << pid;
    }
    for (int port : ports) {
        EXPECT_TRUE(port_is_free("127.0.0.1", port)) << port;
        EXPECT_FALSE(QFileInfo::exists(fcgi_socket_file(app.layout(), port))) << port;
    }
    const QString log = read_text(app.layout().LOG_DIR + "/Shop-fcgi.log");
    EXPECT_EQ(count_of(log, "--- Stop \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---\n"), 4)
        << log.toStdString();
}

TEST_P(PhpWorkerPoolReal, DeletingAnInstanceMovesTheHigherPoolsDown) {
    add_instance("A");
    add_instance("B");
    const int third = add_instance("C");
    pool->_start_php_cgi_workers(third, instances[third]);
    const QList<int> ports = pool->instance_fcgi_ports().at(third);
    WorkerProcess* first = pool->first_running_worker(third);

    // Index 1 has no pool of its own here; removing it must still move the pool from index 2 to 1.
    // The same ports and the same worker object afterwards show that the pool was moved and not
    // started anew.
    pool->remove_instance_index(1);

    EXPECT_FALSE(pool->has_pool(2));
    ASSERT_TRUE(pool->has_pool(1));
    EXPECT_EQ(pool->instance_fcgi_ports().at(1), ports);
    EXPECT_EQ(pool->first_running_worker(1), first);
    EXPECT_TRUE(pool->is_running(1));
}

// Parameterised cases run only once they are instantiated, so without this line none of the tests
// above would be executed.
INSTANTIATE_FOR_EACH_LISTENING(PhpWorkerPoolReal);

}  // namespace
