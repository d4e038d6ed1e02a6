#include <gtest/gtest.h>

#include <QSet>
#include <QTcpServer>

#include "instances/serving_stack.h"
#include "platform/app_error.h"

#ifndef Q_OS_WIN
#include <signal.h>
#endif

namespace {

using LocalCaddyReal = ServingStack;

QString expected_block(const Instance& inst, const QString& root, const QList<int>& ports) {
    QStringList upstreams;
    for (int port : ports) {
        upstreams.append("127.0.0.1:" + QString::number(port));
    }
    return QStringLiteral(
               "http://127.0.0.1:%1 {\n"
               "    bind 127.0.0.1\n"
               "    root * \"%2\"\n"
               "    php_fastcgi %3 {\n"
               "        lb_policy round_robin\n"
               "        lb_try_duration 1s\n"
               "        lb_try_interval 10ms\n"
               "    }\n"
               "    file_server\n"
               "}\n")
        .arg(inst.port)
        .arg(root, upstreams.join(' '));
}

TEST_F(LocalCaddyReal, PageAnswersThroughCaddyFromEveryWorkerInTurn) {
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

    // Round robin: every four requests in a row reach the four workers.
    const QList<qint64> workers = worker_pids(index);
    for (int round = 0; round < 2; ++round) {
        QSet<qint64> answered;
        for (int i = 0; i < 4; ++i) {
            answered.insert(answering_pid(http_get(url(index)).body));
        }
        EXPECT_EQ(answered, QSet<qint64>(workers.begin(), workers.end()));
    }

    // Caddy's own folders live inside the application directory.
    EXPECT_TRUE(QFile::exists(app.layout().CADDY_RUNTIME_DIR + "/config/caddy/autosave.json"));
}

TEST_F(LocalCaddyReal, InstanceBoundToLoopbackListensOnlyThere) {
    const int index = add_instance("Shop");
    start_instance(index);
    EXPECT_TRUE(accepts_connection("127.0.0.1", instances[index].port));
    // Another loopback address: reachable only if Caddy listened on every interface.
    EXPECT_FALSE(accepts_connection("127.0.0.2", instances[index].port));
}

TEST_F(LocalCaddyReal, SecondInstanceReloadsTheRunningCaddyAndTheFileListsBoth) {
    const int first = add_instance("A");
    const int second = add_instance("B");
    start_instance(first);
    const qint64 caddy_pid = caddy->caddy_process()->pid();

    start_instance(second);

    EXPECT_EQ(caddy->caddy_process()->pid(), caddy_pid);
    EXPECT_TRUE(caddy->caddy_process()->is_running());
    EXPECT_EQ(http_get(url(first, "/hallo.txt")).status, 200);
    EXPECT_EQ(http_get(url(second, "/hallo.txt")).status, 200);
    EXPECT_NE(answering_pid(http_get(url(second)).body), 0);

    const QString root = app.path() + "/instances/anwendung/www";
    EXPECT_EQ(read_text(app.layout().CADDY_CONFIG_FILE),
              "{\n    auto_https off\n    admin 127.0.0.1:2019\n}\n\n" +
                  expected_block(instances[first], root, pool->instance_fcgi_ports().at(first)) + "\n" +
                  expected_block(instances[second], root, pool->instance_fcgi_ports().at(second)));
    const QString log = read_text(caddy->log_path());
    EXPECT_EQ(count_of(log, "\n--- Caddy Start \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---\n"), 1);
}

TEST_F(LocalCaddyReal, FiveThousandRequestsAllSucceedWhileWorkersComeAndGo) {
    const int index = add_instance("Last");
    start_instance(index);

    const QList<int> statuses = http_get_many(url(index), 5000, 8);

    ASSERT_EQ(statuses.size(), 5000);
    EXPECT_EQ(statuses.count(200), 5000) << "502: " << statuses.count(502) << ", none: " << statuses.count(0);
    // Each worker reached its request quota at least once and came back.
    int starts = 0;
    for (const auto& worker : pool->instance_workers().at(index)) {
        starts += worker->start_count();
    }
    EXPECT_GE(starts, 5);
    EXPECT_EQ(http_get(url(index)).status, 200);
    EXPECT_TRUE(pool->drop_exited_workers().isEmpty());
}

#ifndef Q_OS_WIN
TEST_F(LocalCaddyReal, KilledWorkerIsNoticedByNoRequest) {
    const int index = add_instance("Shop");
    start_instance(index);
    WorkerProcess* worker = pool->instance_workers().at(index)[0].get();
    const qint64 old_pid = worker->pid();
    ASSERT_EQ(::kill(static_cast<pid_t>(old_pid), SIGKILL), 0);

    const QList<int> statuses = http_get_many(url(index), 40, 4);
    EXPECT_EQ(statuses.count(200), 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker->is_running() && worker->pid() != old_pid; }, 5000));
    EXPECT_TRUE(accepts_connection("127.0.0.1", worker->port()));
}
#endif

TEST_F(LocalCaddyReal, CaddyThatExitsAtOnceFailsWithTheLogPath) {
    const int index = add_instance("Shop");
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, static_cast<quint16>(instances[index].port)));
    pool->_start_php_cgi_workers(index, instances[index]);

    try {
        caddy->ensure_local_caddy_running();
        FAIL() << "Caddy started";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Caddy konnte nicht gestartet werden. Details: " +
                                       QDir::toNativeSeparators(app.layout().LOG_DIR + "/caddy-local.log"));
    }
    ASSERT_NE(caddy->caddy_process(), nullptr);
    EXPECT_FALSE(caddy->caddy_process()->is_running());
    EXPECT_TRUE(caddy->caddy_log_open());
    const QString log = read_text(caddy->log_path());
    const qsizetype marker = log.indexOf("\n--- Caddy Start ");
    ASSERT_GE(marker, 0);
    EXPECT_TRUE(log.indexOf("address already in use", marker) > marker) << log.toStdString();

    EXPECT_TRUE(caddy->clear_exited_process());
    EXPECT_EQ(caddy->caddy_process(), nullptr);
    EXPECT_TRUE(caddy->caddy_log_open());
}

TEST_F(LocalCaddyReal, AdminAddressHeldByAnotherProgramRefusesTheStart) {
    const int index = add_instance("Shop");
    QTcpServer foreign_admin;
    ASSERT_TRUE(foreign_admin.listen(QHostAddress::LocalHost, static_cast<quint16>(CADDY_ADMIN_PORT)));
    pool->_start_php_cgi_workers(index, instances[index]);

    try {
        caddy->ensure_local_caddy_running();
        FAIL() << "Caddy started beside another program on its admin address";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith(
            "Caddy konnte nicht gestartet werden: Die Verwaltungsadresse 127.0.0.1:2019 ist bereits belegt"))
            << error.message().toStdString();
    }
    EXPECT_EQ(caddy->caddy_process(), nullptr);
}

TEST_F(LocalCaddyReal, StoppingPoolAndCaddyLeavesNoProcessAndWritesStopMarkers) {
    const int index = add_instance("Shop");
    start_instance(index);
    const QList<qint64> workers = worker_pids(index);
    const QString caddyfile = read_text(app.layout().CADDY_CONFIG_FILE);

    pool->_stop_php_cgi_workers(index);
    caddy->reload_or_stop_local_caddy();

    EXPECT_EQ(caddy->caddy_process(), nullptr);
    EXPECT_FALSE(caddy->caddy_log_open());
    EXPECT_FALSE(accepts_connection("127.0.0.1", instances[index].port));
#ifdef Q_OS_LINUX
    EXPECT_TRUE(processes_with_argument(app.layout().CADDY_CONFIG_FILE).isEmpty());
    for (qint64 pid : workers) {
        EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pid))) << pid;
    }
#endif
    EXPECT_EQ(count_of(read_text(app.layout().LOG_DIR + "/Shop-fcgi.log"), "--- Stop [^\n]* ---\n"), 4);
    EXPECT_EQ(count_of(read_text(caddy->log_path()),
                       "--- Caddy Stop \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---\n"),
              1);
    // The file still describes the last active instance.
    EXPECT_EQ(read_text(app.layout().CADDY_CONFIG_FILE), caddyfile);
}

}  // namespace
