/*
 * Runs real Caddy and PHP worker processes and checks what a browser, the log files and the
 * process table see of them. Most tests add an instance, start it and send requests to its URL;
 * those about a failing Caddy start the workers themselves and then call
 * ensure_local_caddy_running, so that its AppError arrives in the test. TEST_P cases run for each
 * way the workers can listen, TEST_F cases use the plain stack. Caddy's admin address is a fixed
 * port, so two of these tests cannot run side by side on one machine.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QThread>

#include "instances/caddy_balancing_text.h"
#include "instances/serving_stack.h"
#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "platform/process_identity.h"
#include "support/process_probe.h"

#ifndef Q_OS_WIN
#include <signal.h>
#endif

namespace {

using LocalCaddyReal = ServingStack;
using LocalCaddyServing = ServingStackEachListening;

// Pages beside the sample index.php: one that holds its worker, one that answers at once.
void write_timing_pages(const QString& webroot) {
    // usleep counts microseconds, hence the factor: ms=300 sleeps 300000 of them, and a call
    // without ms holds its worker for five seconds. The echoed process number tells the tests
    // which worker answered.
    write_file_atomically(
        webroot + "/langsam.php",
        "<?php usleep((int)($_GET['ms'] ?? 5000) * 1000); echo 'Prozess ' . getmypid() . '.';\n");
    write_file_atomically(webroot + "/schnell.php", "<?php echo 'schnell';\n");
}

// Builds the site block one instance should have in the Caddyfile. The result is compared as a
// whole string, so every tab and newline counts. The @hidden matcher answers 403 for a path such
// as /.env but lets /.well-known/ through.
QString expected_block(const Instance& inst, const QString& root, const QStringList& upstreams,
                       const QString& access_log) {
    // The port fills %1 in a call of its own; the second call then fills %2, %3 and %4 with root,
    // upstreams and access log by number, although %4 stands before %3 in the text. The balancing
    // text is joined in before that, so it must not contain such markers itself.
    return (QStringLiteral("http://127.0.0.1:%1 {\n"
                           "\tbind 127.0.0.1\n"
                           "\troot * \"%2\"\n"
                           "\tencode {\n"
                           "\t\tzstd\n"
                           "\t\tgzip 1\n"
                           "\t}\n"
                           "\tlog {\n"
                           "\t\toutput file \"%4\" {\n"
                           "\t\t\troll_size 10MiB\n"
                           "\t\t\troll_keep 5\n"
                           "\t\t}\n"
                           "\t}\n"
                           "\t@hidden {\n"
                           "\t\tpath */.*\n"
                           "\t\tnot path /.well-known/*\n"
                           "\t}\n"
                           "\trespond @hidden 403\n"
                           "\tphp_fastcgi %3 {\n") +
            caddy_balancing_text("\t\t") +
            QStringLiteral("\t\theader_up -X-Forwarded-For\n"
                           "\t\theader_up -X-Forwarded-Proto\n"
                           "\t\theader_up -X-Forwarded-Host\n"
                           "\t}\n"
                           "\tfile_server\n"
                           "}\n"))
        .arg(inst.port)
        .arg(root, upstreams.join(' '), access_log);
}

TEST_P(LocalCaddyServing, PageAnswersThroughCaddyAndRequestsAtOnceReachEveryWorker) {
    const int index = add_instance("Shop");
    start_instance(index);
    ASSERT_NE(caddy->caddy_process(), nullptr);
    EXPECT_TRUE(caddy->caddy_process()->is_running());

    const HttpReply page = http_get(url(index));
    EXPECT_EQ(page.status, 200) << page.error.toStdString();
    EXPECT_TRUE(page.body.contains("antwortet (Prozess ")) << page.body.toStdString();
    const HttpReply file = http_get(url(index, "/hallo.txt"));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, QByteArray("Hallo vom Veltrane-Network Anwendungsserver.\n"));

    // Requests at once that each hold a worker for a while reach every worker. (With a port per worker
    // Caddy's count of requests in flight can lag, so two of four may still share a worker.)
    write_timing_pages(app.path() + "/instances/anwendung/www");
    // Read before the rounds, so an answer from a process that replaced one of these workers would
    // make the final comparison fail.
    const QList<qint64> workers = worker_pids(index);
    QSet<qint64> answered;
    // The rounds are united because one round may miss a worker when each has its own port: pids
    // 1, 2, 3 in one round and 2, 3, 4 in the next still make up all four.
    for (int round = 0; round < 3; ++round) {
        QSet<qint64> in_round;
        for (const HttpReply& reply : http_get_at_once(url(index, "/langsam.php?ms=300"), 4)) {
            EXPECT_EQ(reply.status, 200) << reply.error.toStdString();
            in_round.insert(answering_pid(reply.body));
        }
        if (GetParam() == FcgiListening::SharedSocket) {
            // Only an idle worker accepts: four requests, four workers.
            EXPECT_EQ(in_round.size(), 4);
        }
        answered.unite(in_round);
    }
    EXPECT_EQ(answered, QSet<qint64>(workers.begin(), workers.end()));

    // Caddy's own folders live inside the application directory.
    EXPECT_TRUE(QFile::exists(app.layout().CADDY_RUNTIME_DIR + "/config/caddy/autosave.json"));
}

TEST_P(LocalCaddyServing, FastPagesAreNotHeldUpBehindASlowOne) {
    write_timing_pages(app.path() + "/instances/anwendung/www");
    const int index = add_instance("Shop");
    start_instance(index);
    // Makes sure the page works before anything is timed, so a slow first answer does not count
    // against the limit below.
    ASSERT_EQ(http_get(url(index, "/schnell.php")).status, 200);

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    // Declared after the manager and therefore destroyed before it. The reply is a child of the
    // manager, which would otherwise delete it first and leave this pointer to delete it again.
    std::unique_ptr<QNetworkReply> slow(
        manager.get(QNetworkRequest(QUrl(url(index, "/langsam.php?ms=5000")))));
    // Waits with the event loop running. After a plain sleep the reply could not have been marked
    // finished, and the check below would prove nothing.
    QTest::qWait(300);  // the slow request has reached its worker
    ASSERT_FALSE(slow->isFinished());

    // Twenty requests under 100 ms each take less than 2 s together, so with the 300 ms before
    // them the slow page still has more than half of its 5 s left when the loop ends.
    for (int n = 1; n <= 20; ++n) {
        QElapsedTimer timer;
        timer.start();
        const HttpReply fast = http_get(url(index, "/schnell.php"));
        const qint64 elapsed = timer.elapsed();
        EXPECT_EQ(fast.status, 200) << n;
        EXPECT_LT(elapsed, 100) << "request " << n << " took " << elapsed << " ms";
    }
    // Shows that the slow request really held its worker during all twenty fast ones.
    EXPECT_FALSE(slow->isFinished());
}

TEST_F(LocalCaddyReal, BrowserLeavingBeforeThePageIsCompleteLeavesNoErrorInTheLog) {
    // Sends 100 pieces of 64 KiB with 20 ms after each, so the page needs at least 2 s and is far
    // from complete when the first bytes reach the browser.
    write_file_atomically(app.path() + "/instances/anwendung/www/lang.php",
                          "<?php for ($i = 0; $i < 100; $i++) { echo str_repeat('x', 65536); flush(); "
                          "usleep(20000); }\n");
    const int index = add_instance("Shop");
    start_instance(index);

    QTcpSocket browser;
    browser.connectToHost("127.0.0.1", static_cast<quint16>(instances[index].port));
    ASSERT_TRUE(browser.waitForConnected(2000));
    browser.write("GET /lang.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(browser.waitForReadyRead(5000));
    // abort drops the connection at once and discards what is unread, as a closed browser tab
    // would.
    browser.abort();
    // Caddy notices the hang-up with its next write.
    QTest::qWait(1500);

    const QString log = read_text(caddy->log_path());
    EXPECT_FALSE(log.contains("incomplete response")) << qPrintable(log);
    EXPECT_FALSE(log.contains("\"level\":\"error\"")) << qPrintable(log);
    EXPECT_EQ(http_get(url(index, "/hallo.txt")).status, 200);
}

TEST_F(LocalCaddyReal, InstanceBoundToLoopbackListensOnlyThere) {
    const int index = add_instance("Shop");
    start_instance(index);
    // This check comes first, since a Caddy that does not listen at all would pass the one below.
    EXPECT_TRUE(accepts_connection("127.0.0.1", instances[index].port));
    // Another loopback address: reachable only if Caddy listened on every interface.
    EXPECT_FALSE(accepts_connection("127.0.0.2", instances[index].port));
}

TEST_F(LocalCaddyReal, SecondInstanceReloadsTheRunningCaddyAndTheFileListsBoth) {
    const int first = add_instance("A");
    const int second = add_instance("B");
    start_instance(first);
    // The same process number after the second start shows that Caddy was reloaded and not
    // replaced.
    const qint64 caddy_pid = caddy->caddy_process()->pid();

    start_instance(second);

    EXPECT_EQ(caddy->caddy_process()->pid(), caddy_pid);
    EXPECT_TRUE(caddy->caddy_process()->is_running());
    EXPECT_EQ(http_get(url(first, "/hallo.txt")).status, 200);
    EXPECT_EQ(http_get(url(second, "/hallo.txt")).status, 200);
    EXPECT_NE(answering_pid(http_get(url(second)).body), 0);

    const QString root = app.path() + "/instances/anwendung/www";
    // Each site block ends with its own newline, so the single one between the blocks makes the
    // blank line. The blocks follow the order of the instance list.
    EXPECT_EQ(read_text(app.layout().CADDY_CONFIG_FILE),
              "{\n\tauto_https off\n\tadmin 127.0.0.1:2019\n\tlog {\n\t\texclude "
              "http.handlers.reverse_proxy\n\t}\n}"
              "\n\n" +
                  expected_block(instances[first], root, pool->fcgi_upstreams(first),
                                 app.layout().LOG_DIR + "/A-access.log") +
                  "\n" +
                  expected_block(instances[second], root, pool->fcgi_upstreams(second),
                                 app.layout().LOG_DIR + "/B-access.log"));
    const QString log = read_text(caddy->log_path());
    // A reload must not write a start marker; a second one would mean a second process.
    EXPECT_EQ(count_of(log, "\n--- Caddy Start \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---\n"), 1);
    // The file is written as `caddy fmt` would write it.
    EXPECT_FALSE(log.contains("not formatted")) << qPrintable(log);
}

// Caddy refuses a configuration it cannot apply, here a second site on a port another program holds:
// the running Caddy keeps serving what it had, and the message carries Caddy's reason.
TEST_F(LocalCaddyReal, ConfigurationCaddyRefusesKeepsTheOldOneAndReportsCaddysReason) {
    const int first = add_instance("A");
    const int second = add_instance("B");
    start_instance(first);
    const qint64 caddy_pid = caddy->caddy_process()->pid();
    QTcpServer holder;
    // Taken only after the first instance is up, so Caddy already runs and the failure is that of
    // a reload, not of a start.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, static_cast<quint16>(instances[second].port)));
    // Starts only the workers, so the step that can fail is the call to Caddy inside the try
    // block.
    pool->_start_php_cgi_workers(second, instances[second]);

    try {
        caddy->ensure_local_caddy_running();
        // FAIL ends the test here, so a call that does not throw cannot pass unnoticed.
        FAIL() << "Caddy took a site on a port that is taken";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith("Caddy Reload fehlgeschlagen.\n\n"))
            << qPrintable(error.message());
        EXPECT_TRUE(error.message().contains("address already in use")) << qPrintable(error.message());
    }
    // Together with the request below this shows that the refusal cost neither the process nor the
    // site it was serving.
    EXPECT_EQ(caddy->caddy_process()->pid(), caddy_pid);
    EXPECT_TRUE(caddy->caddy_process()->is_running());
    EXPECT_EQ(http_get(url(first, "/hallo.txt")).status, 200);

    // A file Caddy cannot read at all: its adapter's words come back, and the sites stay.
    try {
        // The text is handed over directly rather than built from the instances, because the
        // message has to name a directive that is chosen here.
        load_caddy_config("{\n\tadmin 127.0.0.1:2019\n}\n\n:1 {\n\tkein_befehl\n}\n", 20000);
        FAIL() << "Caddy took an unknown directive";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith("Caddy Reload fehlgeschlagen.\n\n"))
            << qPrintable(error.message());
        EXPECT_TRUE(error.message().contains("kein_befehl")) << qPrintable(error.message());
    }
    EXPECT_EQ(http_get(url(first, "/hallo.txt")).status, 200);
}

TEST_P(LocalCaddyServing, FiveThousandRequestsAllSucceedWhileWorkersComeAndGo) {
    const int index = add_instance("Last");
    start_instance(index);

    const QList<int> statuses = http_get_many(url(index), 5000, 8);

    ASSERT_EQ(statuses.size(), 5000);
    // On failure the counts tell a 502, which Caddy sends when it gets no valid answer from a
    // worker, from status 0, which the message lists as no answer.
    EXPECT_EQ(statuses.count(200), 5000) << "502: " << statuses.count(502) << ", none: " << statuses.count(0);
    // Each worker reached its request quota at least once and came back.
    int starts = 0;
    // Sums over all workers of the instance. Four workers that each start once give 4, so a total
    // of 5 already needs one that came back.
    for (const auto& worker : pool->instance_workers().at(index)) {
        starts += worker->start_count();
    }
    EXPECT_GE(starts, 5);
    EXPECT_EQ(http_get(url(index)).status, 200);
    // A worker that ended on its quota must have been started again by now and not be left as an
    // exited one.
    EXPECT_TRUE(pool->drop_exited_workers().isEmpty());
}

#ifndef Q_OS_WIN
TEST_P(LocalCaddyServing, KilledWorkerIsNoticedByNoRequest) {
    const int index = add_instance("Shop");
    start_instance(index);
    // The pointer stays usable across the restart, because the same WorkerProcess object takes on
    // the new process and only its pid changes.
    WorkerProcess* worker = pool->instance_workers().at(index)[0].get();
    const qint64 old_pid = worker->pid();
    // SIGKILL cannot be caught, so the worker gets no chance to finish a request or close its
    // socket in order.
    ASSERT_EQ(::kill(static_cast<pid_t>(old_pid), SIGKILL), 0);

    const QList<int> statuses = http_get_many(url(index), 40, 4);
    EXPECT_EQ(statuses.count(200), 40);
    // Both conditions are needed: until the exit is noticed, the object may still report the old
    // process as running. qWaitFor keeps events flowing, so the exit and the restart can be
    // handled meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker->is_running() && worker->pid() != old_pid; }, 5000));
    // The new process runs before it listens: give it the moment it needs to bind.
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker_accepts(*pool, index, *worker); }, 5000));
}
#endif

TEST_F(LocalCaddyReal, CaddyThatExitsAtOnceFailsWithTheLogPath) {
    const int index = add_instance("Shop");
    QTcpServer holder;
    // No Caddy runs yet, so the taken port makes the new process exit instead of having a reload
    // refused.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, static_cast<quint16>(instances[index].port)));
    pool->_start_php_cgi_workers(index, instances[index]);

    try {
        caddy->ensure_local_caddy_running();
        FAIL() << "Caddy started";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Caddy konnte nicht gestartet werden. Details: " +
                                       QDir::toNativeSeparators(app.layout().LOG_DIR + "/caddy-local.log"));
    }
    // The failed start leaves its process object in place, ended but still there, until
    // clear_exited_process removes it further down.
    ASSERT_NE(caddy->caddy_process(), nullptr);
    EXPECT_FALSE(caddy->caddy_process()->is_running());
    EXPECT_TRUE(caddy->caddy_log_open());
    const QString log = read_text(caddy->log_path());
    const qsizetype marker = log.indexOf("\n--- Caddy Start ");
    ASSERT_GE(marker, 0);
    // Searching from the marker ties the error to this start. A missing text gives -1, which is
    // below any marker position, so the one comparison covers that case too.
    EXPECT_TRUE(log.indexOf("address already in use", marker) > marker) << log.toStdString();

    // Clearing drops only the process object; the log stays open.
    EXPECT_TRUE(caddy->clear_exited_process());
    EXPECT_EQ(caddy->caddy_process(), nullptr);
    EXPECT_TRUE(caddy->caddy_log_open());
}

TEST_F(LocalCaddyReal, AdminAddressHeldByAnotherProgramRefusesTheStart) {
    const int index = add_instance("Shop");
    QTcpServer foreign_admin;
    ASSERT_TRUE(foreign_admin.listen(QHostAddress::LocalHost, static_cast<quint16>(CADDY_ADMIN_PORT)));
    // A PID file naming a process that runs another program proves nothing about the address's owner.
    ASSERT_TRUE(QDir().mkpath(app.layout().CADDY_RUNTIME_DIR));
    // The file names the test process itself, which is alive but is not Caddy, so a check that
    // only asks whether the process exists would be misled.
    QFile pid_file(app.layout().CADDY_RUNTIME_DIR + "/caddy.pid");
    ASSERT_TRUE(pid_file.open(QIODevice::WriteOnly));
    pid_file.write(QByteArray::number(QCoreApplication::applicationPid()));
    pid_file.close();
    pool->_start_php_cgi_workers(index, instances[index]);

    try {
        caddy->ensure_local_caddy_running();
        FAIL() << "Caddy started beside another program on its admin address";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith(
            "Caddy konnte nicht gestartet werden: Die Verwaltungsadresse 127.0.0.1:2019 ist bereits belegt"))
            << error.message().toStdString();
    }
    // Nothing was launched: the refusal comes before a process object exists, unlike a Caddy that
    // starts and exits at once.
    EXPECT_EQ(caddy->caddy_process(), nullptr);
}

TEST_F(LocalCaddyReal, CaddyLeftByAnEarlierRunIsStoppedAndTheStartGoesOn) {
    // What a crashed manager leaves: our Caddy on the admin address, its PID file in runtime/caddy.
    caddy->generate_local_caddy_config();
    const QString pid_file = app.layout().CADDY_RUNTIME_DIR + "/caddy.pid";
    qint64 leftover = 0;
    // Started detached, so no QProcess object of the test owns it and it lives on like the child
    // of a crashed program. Its process number comes back in leftover.
    ASSERT_TRUE(QProcess::startDetached(
        app.layout().CADDY_EXE,
        {"run", "--config", app.layout().CADDY_CONFIG_FILE, "--adapter", "caddyfile", "--pidfile", pid_file},
        app.layout().CADDY_DIR, &leftover));
    // Polls with up to 200 pauses of 50 ms, because the process exists some time before it
    // listens.
    for (int waited = 0; waited < 10000 && !accepts_connection("127.0.0.1", CADDY_ADMIN_PORT); waited += 50) {
        QThread::msleep(50);
    }
    // Without a listening leftover the rest would only test an ordinary start.
    ASSERT_TRUE(accepts_connection("127.0.0.1", CADDY_ADMIN_PORT));

    const int index = add_instance("Shop");
    start_instance(index);

    // Gone, or a zombie waiting for whoever adopted it.
    EXPECT_TRUE(process_program_path(leftover).isEmpty());
    ASSERT_NE(caddy->caddy_process(), nullptr);
    EXPECT_TRUE(caddy->caddy_process()->is_running());
    EXPECT_EQ(http_get(url(index)).status, 200);
    // Cleans up after a failed expectation, as a leftover that survives would keep the admin
    // address from the tests that follow.
    if (!process_program_path(leftover).isEmpty()) {
        kill_process(leftover);
    }
}

TEST_F(LocalCaddyReal, StoppingPoolAndCaddyLeavesNoProcessAndWritesStopMarkers) {
    const int index = add_instance("Shop");
    start_instance(index);
    // Process numbers and file contents are taken while everything runs, to be compared after the
    // stop.
    const QList<qint64> workers = worker_pids(index);
    const QString caddyfile = read_text(app.layout().CADDY_CONFIG_FILE);

    // The workers go first: with no active instance left, the next call stops Caddy instead of
    // reloading it.
    pool->_stop_php_cgi_workers(index);
    caddy->reload_or_stop_local_caddy();

    EXPECT_EQ(caddy->caddy_process(), nullptr);
    EXPECT_FALSE(caddy->caddy_log_open());
    EXPECT_FALSE(accepts_connection("127.0.0.1", instances[index].port));
#ifdef Q_OS_LINUX
    EXPECT_TRUE(processes_with_argument(app.layout().CADDY_CONFIG_FILE).isEmpty());
    for (qint64 pid : workers) {
        // A forked worker whose parent has ended is collected by the system: a zombie counts as ended.
        EXPECT_FALSE(process_alive(pid)) << pid;
    }
#endif
    // One stop marker for each of the four workers, all in the log they share.
    EXPECT_EQ(count_of(read_text(app.layout().LOG_DIR + "/Shop-fcgi.log"), "--- Stop [^\n]* ---\n"), 4);
    EXPECT_EQ(count_of(read_text(caddy->log_path()),
                       "--- Caddy Stop \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---\n"),
              1);
    // Asked through its admin endpoint, the one request Caddy hears on every platform (Caddy logs it).
    EXPECT_TRUE(read_text(caddy->log_path()).contains("\"uri\":\"/stop\""))
        << read_text(caddy->log_path()).toStdString();
    // The file still describes the last active instance.
    EXPECT_EQ(read_text(app.layout().CADDY_CONFIG_FILE), caddyfile);
}

// Without this line the TEST_P cases above would have no parameter to run with.
INSTANTIATE_FOR_EACH_LISTENING(LocalCaddyServing);

}  // namespace
