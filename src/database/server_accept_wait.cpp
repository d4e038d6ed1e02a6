#include "database/server_accept_wait.h"

#include <QDeadlineTimer>

namespace {

// An attempt that has no answer by then is given up; after a refused one the next follows the pause.
constexpr int ATTEMPT_MS = 250;
constexpr int PAUSE_MS = 100;

}  // namespace

QString reachable_host(const QString& host) {
    return host == QStringLiteral("0.0.0.0") ? QStringLiteral("127.0.0.1") : host;
}

AcceptOutcome wait_until_accepting(QProcess& server, const QString& host, quint16 port, int wait_ms) {
    const QDeadlineTimer deadline(wait_ms);
    while (server.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(reachable_host(host), port);
        if (socket.waitForConnected(ATTEMPT_MS)) {
            socket.abort();
            return AcceptOutcome::Accepting;
        }
        socket.abort();
        // Pauses between attempts and notices a server that gave up meanwhile.
        server.waitForFinished(PAUSE_MS);
    }
    return server.state() == QProcess::NotRunning ? AcceptOutcome::Ended : AcceptOutcome::StillBusy;
}

AcceptWatch::AcceptWatch(QProcess& server, const QString& host, quint16 port, int wait_ms,
                         const QString& bound_timer_name, TimerScheduler& scheduler,
                         std::function<void(AcceptOutcome)> done)
    : server_(server), host_(reachable_host(host)), port_(port), done_(std::move(done)) {
    next_attempt_.setSingleShot(true);
    connect(&next_attempt_, &QTimer::timeout, this, &AcceptWatch::attempt);
    connect(&socket_, &QTcpSocket::connected, this, [this] { finish(AcceptOutcome::Accepting); });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] { next_attempt_.start(PAUSE_MS); });
    connect(&server_, &QProcess::finished, this, [this] { finish(AcceptOutcome::Ended); });
    scheduler.single_shot(wait_ms, bound_timer_name, this, [this] { finish(AcceptOutcome::StillBusy); });
    attempt();
}

void AcceptWatch::attempt() {
    if (over_) {
        return;
    }
    if (server_.state() == QProcess::NotRunning) {
        finish(AcceptOutcome::Ended);
        return;
    }
    socket_.abort();
    // Armed first: a refusal reported from inside connectToHost shortens it to the pause.
    next_attempt_.start(ATTEMPT_MS);
    socket_.connectToHost(host_, port_);
}

void AcceptWatch::finish(AcceptOutcome outcome) {
    if (over_) {
        return;
    }
    over_ = true;
    outcome_ = outcome;
    next_attempt_.stop();
    // A connection left open waits in the server's login until its timeout, and a server that is asked
    // to shut down waits for it.
    socket_.abort();
    done_(outcome);
}
