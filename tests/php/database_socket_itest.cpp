/*
 * Runs a MariaDB server next to a PHP-serving instance and requests a page that logs in through
 * mysqli and PDO with the host name localhost. The fixture builds the server after the
 * ServingStack setup, the test starts it before the instance, and teardown stops it before
 * ServingStack cleans up. The page's body carries the outcome of both logins back to the test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "database/mariadb_server.h"
#include "instances/serving_stack.h"
#include "platform/atomic_text_file.h"
#include "platform/timer_scheduler.h"
#include "support/follow_database.h"
#include "support/recording_ui.h"

namespace {

#ifndef Q_OS_WIN
// A page that logs into the manager's MariaDB as applications are told to: host "localhost", which PHP's
// drivers take as "the default socket".
constexpr const char* LOCALHOST_PAGE = R"(<?php
mysqli_report(MYSQLI_REPORT_OFF);
$mysqli = @new mysqli('localhost', 'root', '');
echo 'mysqli:', $mysqli->connect_errno ? $mysqli->connect_error : $mysqli->query('SELECT 40 + 2')->fetch_row()[0], "\n";
try {
    $pdo = new PDO('mysql:host=localhost', 'root', '');
    echo 'pdo:', $pdo->query('SELECT 40 + 2')->fetchColumn(), "\n";
} catch (PDOException $error) {
    echo 'pdo:', $error->getMessage(), "\n";
}
)";

class LocalhostDatabaseReal : public ServingStack {
  protected:
    void SetUp() override {
        ServingStack::SetUp();
        // A skip or fatal failure in the base setup doesn't leave this method by itself. Returning
        // here keeps server null, which TearDown has to allow for because GoogleTest still calls
        // it.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        db.database_port = free_loopback_port();
        server = std::make_unique<MariaDbServer>(app.layout(), db, ui, std::make_shared<ProcessToolRunner>(),
                                                 qt_timer_scheduler());
    }

    void TearDown() override {
        if (server) {
            server->stop_database_and_wait();
        }
        ServingStack::TearDown();
    }

    DbSettings db;
    RecordingUi ui;
    std::unique_ptr<MariaDbServer> server;
};

TEST_F(LocalhostDatabaseReal, MysqliAndPdoReachTheManagersServerThroughLocalhost) {
    ASSERT_TRUE(start_and_follow(*server)) << (ui.boxes.isEmpty() ? "" : ui.boxes.last().text.toStdString());
    const int index = add_instance(QStringLiteral("Shop"));
    write_file_atomically(app.path() + "/instances/anwendung/www/localhost.php", LOCALHOST_PAGE);
    start_instance(index);

    const HttpReply page = http_get(url(index, QStringLiteral("/localhost.php")));

    EXPECT_EQ(page.status, 200) << page.error.toStdString();
    // A failed login still yields a normal page, with the error text in place of 42, so the body
    // decides and not the status.
    EXPECT_EQ(page.body, QByteArray("mysqli:42\npdo:42\n"));
}
#endif

}  // namespace
