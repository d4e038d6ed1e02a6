#pragma once

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include "database/mariadb_server.h"
#include "platform/tool_runner.h"
#include "support/follow_database.h"
#include "support/recording_ui.h"
#include "support/require_runtime.h"
#include "support/temp_app_dir.h"

// A port nothing listens on at the moment.
inline int free_tcp_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs a batch as some account, with its password handed over in the client's environment: a channel of
// its own, independent of the manager's option file. No option file of the user is read.
inline ToolResult run_sql_as(const AppLayout& layout, int port, const QString& user, const QString& password,
                             const QString& sql) {
    ToolRun run;
    run.program = layout.MARIADB_CLIENT_EXE;
    run.arguments = {QStringLiteral("--no-defaults"),
                     QStringLiteral("--protocol=tcp"),
                     QStringLiteral("-h"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("-P"),
                     QString::number(port),
                     QStringLiteral("-u"),
                     user,
                     QStringLiteral("--default-character-set=utf8mb4"),
                     QStringLiteral("--batch")};
    run.environment.insert(QStringLiteral("MYSQL_PWD"), password);
    run.standard_input = sql.toUtf8();
    return run_tool(run);
}

// The real MariaDB of the provisioned runtime in a fresh application folder, on a free port. Whatever a
// test leaves running is stopped when it ends, also when it fails.
class RealDatabaseTest : public ::testing::Test {
  protected:
    RealDatabaseTest()
        : app(TempAppDir::Runtime::Provisioned),
          server(app.layout(), settings, ui, tools, qt_timer_scheduler()) {}

    void SetUp() override {
        REQUIRE_RUNTIME(app);
        settings.database_port = free_tcp_port();
    }

    void TearDown() override { server.stop_database_and_wait(); }

    // Starts the server and waits until it answers.
    void start_and_wait() {
        ASSERT_TRUE(start_and_follow(server));
        const OpResult answer = server.run_admin_sql(QStringLiteral("SELECT 1;\n"));
        ASSERT_TRUE(answer.ok) << answer.message.toStdString();
    }

    TempAppDir app;
    DbSettings settings;
    RecordingUi ui;
    std::shared_ptr<ProcessToolRunner> tools = std::make_shared<ProcessToolRunner>();
    MariaDbServer server;
};
