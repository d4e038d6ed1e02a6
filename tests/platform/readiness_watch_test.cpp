#include "platform/readiness_watch.h"

#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

// A loopback server that answers every connection with reply once it has read something, then closes.
class ReplyingServer {
  public:
    explicit ReplyingServer(QByteArray reply) : reply_(std::move(reply)) {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    socket->write(reply_);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listen(quint16 port = 0) { return server_.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return server_.serverPort(); }

    int connections = 0;

  private:
    QByteArray reply_;
    QTcpServer server_;
};

ReadinessQuestion question_to(quint16 port) {
    return {QStringLiteral("127.0.0.1"),
            port,
            QByteArrayLiteral("bist du da?"),
            [](const QByteArray& answer) { return answer.startsWith("ja"); },
            {}};
}

// A port nobody listens on, for now.
quint16 unused_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

constexpr int LONG_BOUND_MS = 60000;

// The wait ends as soon as the server answers as asked, long before the bound.
TEST(ReadinessWatch, EndsWithTheRightAnswer) {
    ReplyingServer server("ja, bereit");
    ASSERT_TRUE(server.listen());
    QObject context;
    bool settled = false;
    ReadinessWatch::start({question_to(server.port())}, {}, LONG_BOUND_MS, &context, [&] { settled = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
}

// A server that comes up only after the first attempts were refused is asked again.
TEST(ReadinessWatch, AsksAgainUntilTheServerListens) {
    const quint16 port = unused_port();
    QObject context;
    bool settled = false;
    ReadinessWatch::start({question_to(port)}, {}, LONG_BOUND_MS, &context, [&] { settled = true; });
    QTest::qWait(50);
    EXPECT_FALSE(settled);
    ReplyingServer server("ja");
    ASSERT_TRUE(server.listen(port));
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
}

// An answer that is not the one asked for keeps the wait going, attempt after attempt, until the bound.
TEST(ReadinessWatch, WrongAnswerWaitsForTheBound) {
    ReplyingServer server("nein");
    ASSERT_TRUE(server.listen());
    QObject context;
    bool settled = false;
    ReadinessWatch::start({question_to(server.port())}, {}, 400, &context, [&] { settled = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections >= 3; }, 10000));
    EXPECT_FALSE(settled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
}

// Every question must be answered: one silent port holds the wait.
TEST(ReadinessWatch, OneUnansweredQuestionOfSeveralHoldsTheWait) {
    ReplyingServer ready("ja");
    ASSERT_TRUE(ready.listen());
    const quint16 silent = unused_port();
    QObject context;
    bool settled = false;
    ReadinessWatch::start({question_to(ready.port()), question_to(silent)}, {}, 400, &context,
                          [&] { settled = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.connections >= 1; }, 10000));
    QTest::qWait(100);
    EXPECT_FALSE(settled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
}

#ifndef Q_OS_WIN
// A process that ends ends the wait; the owner then finds it ended.
TEST(ReadinessWatch, EndedProcessEndsTheWait) {
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.2")});
    ASSERT_TRUE(process.waitForStarted());
    QObject context;
    bool settled = false;
    ReadinessWatch::start({question_to(unused_port())}, {&process}, LONG_BOUND_MS, &context,
                          [&] { settled = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
    EXPECT_EQ(process.state(), QProcess::NotRunning);
}
#endif

#ifndef Q_OS_WIN
// A question to a Unix socket file goes there, not to host and port, in the watch and in the blocking
// wait, and is asked again until someone listens on the file.
TEST(ReadinessWatch, AsksASocketFileUntilItsServerListens) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("pool.sock"));
    ReadinessQuestion question = question_to(unused_port());
    question.local_socket = file;
    QObject context;
    bool settled = false;
    ReadinessWatch::start({question}, {}, LONG_BOUND_MS, &context, [&] { settled = true; });
    QTest::qWait(50);
    EXPECT_FALSE(settled);

    QLocalServer server;
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("ja");
                socket->disconnectFromServer();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    ASSERT_TRUE(server.listen(file));
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));

    // Unanswered, the blocking wait would last its whole bound.
    bool asked = false;
    QThread* answering = QThread::create([&] {
        wait_until_ready(
            {question}, [] { return false; }, LONG_BOUND_MS);
    });
    QObject::connect(answering, &QThread::finished, [&] { asked = true; });
    answering->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked; }, LONG_BOUND_MS / 2));
    answering->wait();
    delete answering;
}
#endif

// A watch whose owner goes first never calls back.
TEST(ReadinessWatch, GoesWithItsContext) {
    ReplyingServer server("ja");
    ASSERT_TRUE(server.listen());
    bool settled = false;
    {
        QObject context;
        ReadinessWatch::start({question_to(server.port())}, {}, LONG_BOUND_MS, &context,
                              [&] { settled = true; });
    }
    QTest::qWait(100);
    EXPECT_FALSE(settled);
}

}  // namespace
