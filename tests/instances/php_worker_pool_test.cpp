#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "instances/php_worker_pool.h"
#include "platform/app_error.h"
#include "settings/port_probe.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"
#ifdef Q_OS_WIN
#include "platform/windows/wine_check.h"
#endif

namespace {

QString failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

TEST(PhpWorkerPoolPorts, SkipsPortsTakenByOtherPrograms) {
    const AppLayout layout("/srv/app");
    QList<int> probed;
    PhpWorkerPool pool(layout, [&](const QString& host, int port) {
        EXPECT_EQ(host, QStringLiteral("127.0.0.1"));
        probed.append(port);
        return port != 19001;
    });
    EXPECT_EQ(pool._find_free_fcgi_ports(4), QList<int>({19000, 19002, 19003, 19004}));
    EXPECT_EQ(probed, QList<int>({19000, 19001, 19002, 19003, 19004}));
}

TEST(PhpWorkerPoolPorts, SearchStopsBelow65000) {
    const AppLayout layout("/srv/app");
    int last = 0;
    PhpWorkerPool pool(layout, [&](const QString&, int port) {
        last = port;
        return port >= 64998;
    });
    EXPECT_EQ(failure_of([&] { pool._find_free_fcgi_ports(4); }),
              QStringLiteral("Es konnten nicht 4 freie FastCGI-Ports gefunden werden."));
    EXPECT_EQ(last, 64999);
    EXPECT_EQ(pool._find_free_fcgi_ports(2), QList<int>({64998, 64999}));
}

// The shared socket is a file named after its port where the path can stand unquoted in the front
// server's configuration and fits into a socket address; elsewhere the pool listens on the port.
TEST(PhpWorkerPoolPorts, SocketFileOnlyForPlainPathsThatFitASocketAddress) {
#ifdef Q_OS_WIN
    EXPECT_EQ(fcgi_socket_file(AppLayout("C:/Veltrane"), 19000), QString());
#else
    EXPECT_EQ(fcgi_socket_file(AppLayout("/opt/veltrane"), 19000),
              QStringLiteral("/opt/veltrane/runtime/fcgi/19000.sock"));
    for (const QString& base :
         {QStringLiteral("/opt/Mein Server"), QStringLiteral("/opt/{a}"), QStringLiteral("/opt/\"x\""),
          QStringLiteral("/opt/") + QString(90, u'a'), QStringLiteral("/opt/schön")}) {
        EXPECT_EQ(fcgi_socket_file(AppLayout(base), 19000), QString()) << base.toStdString();
    }
#endif
}

TEST(PhpWorkerPoolStart, MissingPhpCgiFailsBeforeAnyPortIsProbed) {
    TempAppDir app;
    bool probed = false;
    PhpWorkerPool pool(app.layout(), [&](const QString&, int) { return probed = true; });
    Instance inst;
    inst.name = "Shop";
    const QString message = failure_of([&] { pool._start_php_cgi_workers(0, inst); });
    EXPECT_EQ(message, QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2\n\n"
                                      "Bitte eine vollständige portable PHP-Runtime verwenden.")
                           .arg(QFileInfo(app.layout().PHP_CGI_EXE).fileName(),
                                QDir::toNativeSeparators(app.layout().PHP_CGI_EXE)));
    EXPECT_FALSE(probed);
    EXPECT_FALSE(pool.has_pool(0));
}

#define EVERY_FORM \
    ::testing::Values(FcgiListening::ForkedWorkers, FcgiListening::SharedSocket, FcgiListening::PortPerWorker)

std::string form_name(const ::testing::TestParamInfo<FcgiListening>& info) {
    switch (info.param) {
        case FcgiListening::ForkedWorkers:
            return "ForkedWorkers";
        case FcgiListening::SharedSocket:
            return "SharedSocket";
        case FcgiListening::PortPerWorker:
            break;
    }
    return "PortPerWorker";
}

class PhpWorkerPoolNoPorts : public ::testing::TestWithParam<FcgiListening> {};

TEST_P(PhpWorkerPoolNoPorts, StartsNoWorker) {
    TempAppDir app;
    QDir().mkpath(app.layout().PHP_DIR);
    QFile exe(app.layout().PHP_CGI_EXE);
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();
    PhpWorkerPool pool(
        app.layout(), [](const QString&, int) { return false; }, GetParam());
    Instance inst;
    inst.name = "Shop";
    EXPECT_EQ(failure_of([&] { pool._start_php_cgi_workers(0, inst); }),
              GetParam() != FcgiListening::PortPerWorker
                  ? QStringLiteral("Es konnte kein freier FastCGI-Port gefunden werden.")
                  : QStringLiteral("Es konnten nicht 4 freie FastCGI-Ports gefunden werden."));
    EXPECT_TRUE(pool.instance_workers().empty());
    EXPECT_TRUE(pool.instance_fcgi_ports().empty());
    EXPECT_FALSE(QFile::exists(app.layout().LOG_DIR + "/Shop-fcgi.log"));
}

INSTANTIATE_TEST_SUITE_P(, PhpWorkerPoolNoPorts, EVERY_FORM, form_name);

TEST(PhpWorkerPoolState, StoppingAnUnknownIndexIsHarmless) {
    const AppLayout layout("/srv/app");
    PhpWorkerPool pool(layout, port_is_free);
    pool._stop_php_cgi_workers(3);
    pool.remove_instance_index(0);
    EXPECT_TRUE(pool.drop_exited_workers().isEmpty());
    EXPECT_FALSE(pool.is_running(3));
    EXPECT_EQ(pool.first_running_worker(3), nullptr);
}

struct QuickExitCase {
    const char* label;
    int exit_code;
    int restarts_per_worker;  // before the pool gives up
};

void PrintTo(const QuickExitCase& c, std::ostream* out) {
    *out << c.label;
}

class PhpWorkerPoolQuickExits : public ::testing::TestWithParam<QuickExitCase> {};

// The stand-ins below fork nothing, so these tests run the pool's form with a process per worker.
FcgiListening one_process_per_worker() {
#ifdef Q_OS_WIN
    return FcgiListening::PortPerWorker;
#else
    return FcgiListening::SharedSocket;
#endif
}

// A php-cgi standing in: the pool's first four runs end after first_runs_s (outliving the start check),
// every later run after later_runs_s (at once for none), each with the exit code. A run claims one of the
// four first slots by creating its file exclusively (noclobber), with shell builtins only, so a later run
// that ends at once stays quick on a busy machine too. On Windows the stand-in server plays it by a plan
// beside it (tests/tools/stand_in_server.cpp), where a first_runs_s below 0 lasts until the file
// "<php-cgi>.started" exists.
#ifdef Q_OS_WIN
void write_fake_php_cgi(const AppLayout& layout, int exit_code, const char* first_runs_s,
                        const char* later_runs_s) {
    QDir().mkpath(layout.PHP_DIR);
    ASSERT_TRUE(QFile::copy(QStringLiteral(STAND_IN_SERVER), layout.PHP_CGI_EXE));
    const auto milliseconds = [](const char* seconds) {
        return seconds ? qRound(QByteArray(seconds).toDouble() * 1000) : 0;
    };
    QFile plan(layout.PHP_CGI_EXE + QStringLiteral(".plan"));
    ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
    plan.write(QStringLiteral("%1 %2 %3\n")
                   .arg(exit_code)
                   .arg(milliseconds(first_runs_s))
                   .arg(milliseconds(later_runs_s))
                   .toUtf8());
}
#else
void write_fake_php_cgi(const AppLayout& layout, int exit_code, const char* first_runs_s,
                        const char* later_runs_s) {
    QDir().mkpath(layout.PHP_DIR);
    QFile exe(layout.PHP_CGI_EXE);
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    const QString later_sleep =
        later_runs_s ? QStringLiteral("sleep %1\n").arg(QLatin1String(later_runs_s)) : QString();
    exe.write(QStringLiteral("#!/bin/sh\nset -C\nfor slot in 1 2 3 4; do\n"
                             "    if true 2>/dev/null > \"$0.run$slot\"; then sleep %2; exit %1; fi\n"
                             "done\n%3exit %1\n")
                  .arg(exit_code)
                  .arg(QLatin1String(first_runs_s), later_sleep)
                  .toUtf8());
    exe.close();
    exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}
#endif

// The first runs outlive the start check; every restart ends at once. A clean first exit after 0.5 s may
// have been a request quota and does not count; a failing one does.
TEST_P(PhpWorkerPoolQuickExits, CountWhateverTheExitCodeAndEndInOneLogLine) {
#ifdef Q_OS_WIN
    if (GetParam().exit_code == 0 && running_under_wine()) {
        GTEST_SKIP() << "wine takes longer to start and end a process than a quick clean exit may last";
    }
#endif
    TempAppDir app;
#ifdef Q_OS_WIN
    // Process starts take wine long and vary with the machine's load: the first runs last only until the
    // start check is through, not a fixed time on top.
    const char* first_runs_s = "-1";
#else
    const char* first_runs_s = "0.5";
#endif
    write_fake_php_cgi(app.layout(), GetParam().exit_code, first_runs_s, nullptr);
    PhpWorkerPool pool(app.layout(), port_is_free, one_process_per_worker());
    QSignalSpy given_up(&pool, &PhpWorkerPool::worker_given_up);
    QSignalSpy restarted(&pool, &PhpWorkerPool::worker_restarted);
    Instance inst;
    inst.name = "Shop";

    pool._start_php_cgi_workers(0, inst);
#ifdef Q_OS_WIN
    QFile started(app.layout().PHP_CGI_EXE + QStringLiteral(".started"));
    ASSERT_TRUE(started.open(QIODevice::WriteOnly));
    started.close();
#endif
    ASSERT_TRUE(QTest::qWaitFor([&] { return given_up.count() == PHP_FCGI_WORKERS; }, 15000))
        << "given up: " << given_up.count() << ", restarts: " << restarted.count();

    const int restarts = PHP_FCGI_WORKERS * GetParam().restarts_per_worker;
#ifdef Q_OS_WIN
    // A first run lives through the other workers' starts and the start check; where wine's four
    // process starts take most of a second, it outlives QUICK_EXIT_MS and, like a served quota, does not
    // count: one more restart for each such worker.
    EXPECT_GE(restarted.count(), restarts);
    EXPECT_LE(restarted.count(), restarts + PHP_FCGI_WORKERS);
#else
    EXPECT_EQ(restarted.count(), restarts);
#endif
    EXPECT_FALSE(pool.is_running(0));
    const QString log = read_text(app.layout().LOG_DIR + "/Shop-fcgi.log");
    const QRegularExpression line(with_line_ends(QStringLiteral(
        "--- PHP-CGI-Worker aufgegeben \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: "
        "Worker 1, 2, 3, 4: 3-mal in Folge kurz nach dem Start beendet; die Instanz ist gestoppt ---\n")));
    EXPECT_EQ(log.count(line), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("aufgegeben")), 1);
    EXPECT_EQ(pool.drop_exited_workers(), QList<int>{0});
    EXPECT_FALSE(pool.has_pool(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, PhpWorkerPoolQuickExits,
                         ::testing::Values(QuickExitCase{"clean_exit", 0, PhpWorkerPool::CRASH_LOOP_EXITS},
                                           QuickExitCase{"error_exit", 255,
                                                         PhpWorkerPool::CRASH_LOOP_EXITS - 1}),
                         [](const auto& info) { return std::string(info.param.label); });

// Heavy load: every worker reaches its request quota a fraction of a second after its start, again and
// again. That is no crash loop; the pool must keep serving.
TEST(PhpWorkerPoolQuotaUnderLoad, CleanExitsSoonAfterTheStartAreNeverGivenUp) {
    TempAppDir app;
    // The first runs outlive the start check also where starting four processes one after the other
    // takes a good part of it (wine).
    write_fake_php_cgi(app.layout(), 0, "1.0", "0.25");
    PhpWorkerPool pool(app.layout(), port_is_free, one_process_per_worker());
    QSignalSpy given_up(&pool, &PhpWorkerPool::worker_given_up);
    QSignalSpy restarted(&pool, &PhpWorkerPool::worker_restarted);
    Instance inst;
    inst.name = "Shop";

    pool._start_php_cgi_workers(0, inst);
    ASSERT_TRUE(QTest::qWaitFor([&] { return restarted.count() >= 4 * PHP_FCGI_WORKERS; }, 15000));
    EXPECT_EQ(given_up.count(), 0);
    EXPECT_TRUE(pool.is_running(0));
    pool._stop_php_cgi_workers(0);
}

#ifndef Q_OS_WIN
// A php-cgi standing in that only waits (it never accepts) or ends at once with an error.
void write_php_cgi_script(const AppLayout& layout, const char* script) {
    QDir().mkpath(layout.PHP_DIR);
    QFile exe(layout.PHP_CGI_EXE);
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.write(script);
    exe.close();
    exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

class PhpWorkerPoolStartCheck : public ::testing::TestWithParam<FcgiListening> {};

// Workers that live but never answer are no reason to fail: the wait for their answer ends at the
// bound, and the pool counts as started as every pool did after that wait.
TEST_P(PhpWorkerPoolStartCheck, WorkersThatNeverAcceptCountAsStartedAfterTheBound) {
    TempAppDir app;
    write_php_cgi_script(app.layout(), "#!/bin/sh\nexec sleep 60\n");
    PhpWorkerPool pool(app.layout(), port_is_free, GetParam());
    Instance inst;
    inst.name = "Shop";
    pool.begin_pool_start(0, inst);
    QElapsedTimer since_start;
    since_start.start();
    QObject context;
    bool settled = false;
    pool.watch_pool_start(0, &context, [&] { settled = true; });

    ASSERT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
    EXPECT_GE(since_start.elapsed(), PhpWorkerPool::START_CHECK_MS - 50);
    EXPECT_EQ(failure_of([&] { pool.confirm_pool_start(0); }), QString());
    EXPECT_TRUE(pool.is_running(0));
    pool._stop_php_cgi_workers(0);
}

// A worker that ends during the start ends the wait and fails the start with its message, in every form.
TEST_P(PhpWorkerPoolStartCheck, WorkerThatEndsFailsTheStartWithItsMessage) {
    TempAppDir app;
    write_php_cgi_script(app.layout(), "#!/bin/sh\nexit 1\n");
    PhpWorkerPool pool(app.layout(), port_is_free, GetParam());
    Instance inst;
    inst.name = "Shop";
    const QString message = QStringLiteral("Mindestens ein PHP-CGI-Worker wurde direkt wieder beendet.");

    pool.begin_pool_start(0, inst);
    QObject context;
    bool settled = false;
    pool.watch_pool_start(0, &context, [&] { settled = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
    EXPECT_EQ(failure_of([&] { pool.confirm_pool_start(0); }), message);
    EXPECT_FALSE(pool.has_pool(0));

    EXPECT_EQ(failure_of([&] { pool._start_php_cgi_workers(0, inst); }), message);
    EXPECT_FALSE(pool.has_pool(0));
}

INSTANTIATE_TEST_SUITE_P(, PhpWorkerPoolStartCheck, EVERY_FORM, form_name);
#endif

}  // namespace
