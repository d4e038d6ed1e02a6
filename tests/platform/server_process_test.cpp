#include "platform/server_process.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

#include "support/test_files.h"

namespace {

TEST(ServerLog, MarkersEndTheirLinesAsThePlatformDoes) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("logs/caddy-local.log"));
    append_to_log(log, QStringLiteral("\n--- Caddy Start 2026-01-01 12:00:00 ---\n"));
    append_to_log(log, QStringLiteral("--- Caddy Stop 2026-01-01 12:00:05 ---\n"));
    EXPECT_EQ(read_all(log), with_line_ends("\n--- Caddy Start 2026-01-01 12:00:00 ---\n"
                                            "--- Caddy Stop 2026-01-01 12:00:05 ---\n"));
}

bool ended_cleanly(ServerProcess& server) {
    return !server.is_running() && server.exit_code() == 0;
}

// The servers for stop_together, with a null among them as a holder without a process passes it.
std::vector<ServerProcess*> with_a_null(const std::vector<std::unique_ptr<ServerProcess>>& servers) {
    std::vector<ServerProcess*> all;
    for (const auto& server : servers) {
        all.push_back(server.get());
    }
    all.push_back(nullptr);
    return all;
}

#ifdef Q_OS_WIN

// A server that ends cleanly once its end file exists, as a server ends on its own end request; started
// once it has said so.
std::unique_ptr<ServerProcess> start_stand_in(const QTemporaryDir& dir, const QString& name) {
    ServerLaunch launch;
    launch.program = QStringLiteral(STAND_IN_SERVER);
    launch.arguments = {QStringLiteral("--until"), dir.filePath(name + QStringLiteral(".end"))};
    launch.log_path = dir.filePath(name + QStringLiteral(".log"));
    auto server = ServerProcess::start(launch);
    for (int waited = 0; waited < 30000 && !read_text(launch.log_path).contains(QStringLiteral("ready"));
         waited += 10) {
        QThread::msleep(10);
    }
    return server;
}

bool ask_by_end_file(const QTemporaryDir& dir, const QString& name) {
    QFile end(dir.filePath(name + QStringLiteral(".end")));
    return end.open(QIODevice::WriteOnly);
}

// Windows has no request a console server without a window hears: without their own, all are killed.
TEST(ServerProcessStop, ServersStoppedTogetherWithoutAnEndRequestAreAllKilled) {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int n = 0; n < 4; ++n) {
        servers.push_back(start_stand_in(dir, QString::number(n)));
        ASSERT_TRUE(servers.back()->is_running()) << n;
    }
    ServerProcess::stop_together(with_a_null(servers), 1000, 2000);

    for (int n = 0; n < 4; ++n) {
        EXPECT_FALSE(servers[n]->is_running()) << n;
        EXPECT_FALSE(ended_cleanly(*servers[n])) << n;
    }
}

// A server's own end request is the only one: heard, the server ends by itself within the wait; made but
// unheard, it is killed after the wait; not made, it is killed at once.
TEST(ServerProcessStop, AnEndRequestIsTheOnlyWayToEndCleanly) {
    QTemporaryDir dir;
    auto heard = start_stand_in(dir, QStringLiteral("heard"));
    heard->stop(30000, 2000, [&] { return ask_by_end_file(dir, QStringLiteral("heard")); });
    EXPECT_TRUE(ended_cleanly(*heard));

    auto unheard = start_stand_in(dir, QStringLiteral("unheard"));
    int requests = 0;
    unheard->stop(300, 2000, [&] {
        ++requests;
        return true;
    });
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(unheard->is_running());
    EXPECT_FALSE(ended_cleanly(*unheard));

    auto refused = start_stand_in(dir, QStringLiteral("refused"));
    refused->stop(30000, 2000, [] { return false; });
    EXPECT_FALSE(refused->is_running());
    EXPECT_FALSE(ended_cleanly(*refused));
}

#else

// A shell that ends on SIGTERM, or one that ignores it and must be killed; started once its trap is set.
std::unique_ptr<ServerProcess> start_shell(const QTemporaryDir& dir, const QString& name, bool ends_on_term) {
    ServerLaunch launch;
    launch.program = QStringLiteral("/bin/sh");
    const QString trap = ends_on_term ? QStringLiteral("trap 'exit 0' TERM") : QStringLiteral("trap '' TERM");
    launch.arguments = {QStringLiteral("-c"),
                        trap + QStringLiteral("; echo ready; while :; do sleep 0.05; done")};
    launch.log_path = dir.filePath(name + QStringLiteral(".log"));
    auto server = ServerProcess::start(launch);
    for (int waited = 0; waited < 5000 && !read_text(launch.log_path).contains(QStringLiteral("ready"));
         waited += 10) {
        QThread::msleep(10);
    }
    return server;
}

TEST(ServerProcessStop, ServersStoppedTogetherAllEndTheAskedCleanlyTheStubbornKilled) {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int n = 0; n < 4; ++n) {
        servers.push_back(start_shell(dir, QString::number(n), n % 2 == 0));
    }
    ServerProcess::stop_together(with_a_null(servers), 1000, 2000);

    for (int n = 0; n < 4; ++n) {
        EXPECT_FALSE(servers[n]->is_running()) << n;
        EXPECT_EQ(ended_cleanly(*servers[n]), n % 2 == 0) << n;
    }
}

// A server's own end request takes the place of SIGTERM; only when it cannot be made is SIGTERM sent.
TEST(ServerProcessStop, AnEndRequestThatWasMadeReplacesTheSignal) {
    QTemporaryDir dir;
    auto heard = start_shell(dir, QStringLiteral("heard"), true);
    int requests = 0;
    heard->stop(300, 2000, [&] {
        ++requests;
        return true;
    });
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(heard->is_running());
    EXPECT_FALSE(ended_cleanly(*heard)) << "no SIGTERM: the shell was killed after the wait";

    auto refused = start_shell(dir, QStringLiteral("refused"), true);
    refused->stop(2000, 2000, [] { return false; });
    EXPECT_TRUE(ended_cleanly(*refused));
}

#endif

}  // namespace
