#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>

#include "instances/serving_stack.h"
#include "interruption.h"
#include "support/process_probe.h"
#include "wrk_run.h"

#ifndef Q_OS_WIN
#include <signal.h>

namespace {

constexpr int KILL_INTERVAL_MS = 500;
constexpr int LOAD_SECONDS = 12;

// What wrk reports, and what happened to the pool meanwhile.
struct LoadFigures {
    WrkFigures wrk;
    int kills = 0;
    int restarts = 0;
    int given_up = 0;
};

void print(const char* phase, const LoadFigures& figures, const QString& extra = {}) {
    std::printf(
        "[ figures  ] %s: %lld requests (%.0f/s), %lld failed (non-2xx %lld, connect %lld, broken "
        "reads %lld, write %lld, timeouts %lld), %d kills, %d worker restarts, %d workers given "
        "up%s\n",
        phase, static_cast<long long>(figures.wrk.requests), figures.wrk.requests_per_second,
        static_cast<long long>(figures.wrk.failed()), static_cast<long long>(figures.wrk.non_2xx),
        static_cast<long long>(figures.wrk.connect_errors),
        static_cast<long long>(figures.wrk.broken_reads()), static_cast<long long>(figures.wrk.write_errors),
        static_cast<long long>(figures.wrk.timeouts), figures.kills, figures.restarts, figures.given_up,
        extra.toUtf8().constData());
    std::fflush(stdout);
}

class WorkersKilledUnderLoad : public ServingStack {
  protected:
    void SetUp() override {
        ServingStack::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const QString www = app.path() + QStringLiteral("/instances/anwendung/www");
        QFile page(www + QStringLiteral("/hello.php"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<?php echo 'Hallo Welt';\n");
        page.close();
        // A page that takes a few milliseconds, so that a worker's request quota lasts well past the
        // crash-loop window even on a fast machine, and there are workers old enough to be killed.
        QFile working(www + QStringLiteral("/arbeit.php"));
        ASSERT_TRUE(working.open(QIODevice::WriteOnly));
        working.write("<?php usleep(3000); echo 'fertig';\n");
        working.close();
        index = add_instance(QStringLiteral("Last"));
        start_instance(index);
        ASSERT_TRUE(QTest::qWaitFor([&] { return worker_pids(index).size() == PHP_FCGI_WORKERS; }, 30000));
        for (qint64 pid : worker_pids(index)) {
            started_at[pid].start();
        }
        QObject::connect(pool.get(), &PhpWorkerPool::worker_given_up, [this] { ++figures.given_up; });
        settings.threads = 2;
        settings.connections = 8;
        settings.status_script = QStringLiteral(APPSERVER_SOURCE_DIR "/bench/pages/status.lua");
    }

    // Workers come back as new processes, started by the pool or forked by their parent: each one not
    // seen before is a restart.
    void note_new_workers() {
        for (qint64 pid : worker_pids(index)) {
            if (started_at.count(pid) == 0) {
                ++figures.restarts;
                started_at[pid].start();
            }
        }
    }

    // The worker process that has served longest, once that is past the pool's crash-loop window: a
    // kill inside the window would count towards giving the worker up, which is what the pool's own tests
    // cover, not what is measured here.
    qint64 victim() {
        note_new_workers();
        qint64 oldest = 0;
        for (qint64 pid : worker_pids(index)) {
            const qint64 age = started_at.at(pid).elapsed();
            if (age > PhpWorkerPool::QUICK_EXIT_MS &&
                (oldest == 0 || age > started_at.at(oldest).elapsed())) {
                oldest = pid;
            }
        }
        return oldest;
    }

    std::map<qint64, QElapsedTimer> started_at;
    int index = 0;
    LoadFigures figures;
    WrkSettings settings;
    Interruption interruption;
};

TEST_F(WorkersKilledUnderLoad, AWorkerKilledEveryHalfSecondFailsNoRequestAndAllFourComeBack) {
    int ticks = 0;
    QTimer killer;
    QObject::connect(&killer, &QTimer::timeout, [&] {
        ++ticks;
        if (const qint64 worker = victim()) {
            if (::kill(static_cast<pid_t>(worker), SIGKILL) == 0) {
                ++figures.kills;
            }
        }
    });
    // Quota restarts between the killer's ticks count too.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] { note_new_workers(); });
    watcher.start(20);
    killer.start(KILL_INTERVAL_MS);
    figures.wrk = run_wrk(settings, LOAD_SECONDS, url(index, QStringLiteral("/arbeit.php")), interruption);
    killer.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker_pids(index).size() == PHP_FCGI_WORKERS; }, 30000));
    watcher.stop();
    note_new_workers();

    print("workers killed under load", figures,
          QStringLiteral(", %1 kill ticks of %2 ms (a tick kills the longest-serving worker past %3 ms)")
              .arg(ticks)
              .arg(KILL_INTERVAL_MS)
              .arg(PhpWorkerPool::QUICK_EXIT_MS));
    if (figures.given_up > 0) {
        const QStringList log =
            read_text(pool->instance_workers().at(index).front()->log_path()).split(u'\n');
        std::printf(
            "[ pool log ] %s\n",
            log.mid(std::max<qsizetype>(0, log.size() - 40)).join("\n[ pool log ] ").toUtf8().constData());
    }
    EXPECT_GT(figures.kills, 5);
    EXPECT_EQ(figures.wrk.failed(), 0);
    EXPECT_EQ(figures.given_up, 0);
    // Workers also leave by themselves after their request quota; each kill adds one restart.
    EXPECT_GE(figures.restarts, figures.kills);
    ASSERT_EQ(worker_pids(index).size(), PHP_FCGI_WORKERS);
    for (qint64 pid : worker_pids(index)) {
        EXPECT_TRUE(process_alive(pid)) << "worker " << pid;
    }
    EXPECT_EQ(http_get(url(index, QStringLiteral("/hello.php"))).status, 200);
}

// Caddy killed while the instance is under load: what the manager does about it is measured, and the
// requests that fail while Caddy is gone are counted, not hidden.
TEST_F(WorkersKilledUnderLoad, CaddyKilledUnderLoadIsCountedUntilItServesAgain) {
    constexpr int TICK_MS = 2000;
    const qint64 first_caddy = caddy->caddy_process()->pid();
    QElapsedTimer since_kill;
    qint64 back_after_ms = -1;
    bool cleared_by_tick = false;
    QTimer::singleShot(1000, [&] {
        ::kill(static_cast<pid_t>(first_caddy), SIGKILL);
        since_kill.start();
        ++figures.kills;
    });
    // The supervision tick, every two seconds as the window runs it: it forgets an exited Caddy; the
    // next start of an instance brings Caddy back, which the second tick after the kill stands in for.
    int ticks_after_kill = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!since_kill.isValid()) {
            return;
        }
        ++ticks_after_kill;
        if (caddy->clear_exited_process()) {
            cleared_by_tick = true;
        }
        if (ticks_after_kill == 2 && caddy->caddy_process() == nullptr) {
            caddy->reload_or_stop_local_caddy();
        }
        if (back_after_ms < 0 && caddy->caddy_process() != nullptr) {
            back_after_ms = since_kill.elapsed();
        }
    });
    tick.start(TICK_MS);
    figures.wrk = run_wrk(settings, 8, url(index, QStringLiteral("/hello.php")), interruption);
    tick.stop();

    // wrk counts each refused reconnect while Caddy is gone as an error, so the failures are socket
    // errors rather than requests.
    print("Caddy killed under load", figures,
          QStringLiteral(", Caddy forgotten by the tick: %1, serving again after %2 ms (brought back by "
                         "the next start, not by the tick)")
              .arg(cleared_by_tick ? QStringLiteral("yes") : QStringLiteral("no"))
              .arg(back_after_ms));
    EXPECT_TRUE(cleared_by_tick);
    ASSERT_GE(back_after_ms, 0);
    EXPECT_GT(figures.wrk.failed(), 0) << "requests while Caddy was gone must show as failures";
    EXPECT_NE(caddy->caddy_process()->pid(), first_caddy);
    EXPECT_EQ(http_get(url(index, QStringLiteral("/hello.php"))).status, 200);
}

}  // namespace
#endif
