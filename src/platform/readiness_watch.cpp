#include "platform/readiness_watch.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>

namespace {

// A blocking attempt that has no answer by then is given up and made again: a server that accepts late
// (a php-cgi still loading its modules behind a shared socket) answers the next one.
constexpr int BLOCKING_ATTEMPT_MS = 50;

bool answered_within(const ReadinessQuestion& question, int wait_ms) {
    QTcpSocket socket;
    socket.connectToHost(question.host, question.port);
    if (!socket.waitForConnected(wait_ms)) {
        return false;
    }
    socket.write(question.request);
    const QDeadlineTimer deadline(wait_ms);
    QByteArray answer;
    while (!deadline.hasExpired()) {
        const bool more = socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        answer += socket.readAll();
        if (question.answered(answer)) {
            return true;
        }
        if (!more) {
            return false;
        }
    }
    return false;
}

}  // namespace

struct ReadinessWatch::Asking {
    ReadinessQuestion question;
    QTcpSocket socket;
    QTimer next_attempt;
    QByteArray answer;
    bool answered = false;
};

void ReadinessWatch::start(QList<ReadinessQuestion> questions, const QList<QProcess*>& processes,
                           int bound_ms, QObject* context, std::function<void()> settled) {
    // Owned by the context: it ends with it, or deletes itself once settled.
    new ReadinessWatch(std::move(questions), processes, bound_ms, context, std::move(settled));
}

ReadinessWatch::ReadinessWatch(QList<ReadinessQuestion> questions, const QList<QProcess*>& processes,
                               int bound_ms, QObject* context, std::function<void()> settled)
    : QObject(context), settled_(std::move(settled)) {
    bound_.setSingleShot(true);
    connect(&bound_, &QTimer::timeout, this, &ReadinessWatch::settle);
    bound_.start(bound_ms);
    for (QProcess* process : processes) {
        connect(process, &QProcess::finished, this, &ReadinessWatch::settle);
    }
    for (ReadinessQuestion& question : questions) {
        auto asking = std::make_unique<Asking>();
        asking->question = std::move(question);
        Asking* raw = asking.get();
        raw->next_attempt.setSingleShot(true);
        connect(&raw->next_attempt, &QTimer::timeout, this, [this, raw] { ask(*raw); });
        connect(&raw->socket, &QTcpSocket::connected, this,
                [raw] { raw->socket.write(raw->question.request); });
        connect(&raw->socket, &QTcpSocket::readyRead, this, [this, raw] { take_answer(*raw); });
        // A refusal, or the server closing without the answer: asked again after the pause.
        connect(&raw->socket, &QTcpSocket::errorOccurred, this, [this, raw] {
            take_answer(*raw);
            if (!raw->answered && !over_) {
                raw->next_attempt.start(READINESS_POLL_MS);
            }
        });
        askings_.push_back(std::move(asking));
    }
    if (askings_.empty()) {
        // Nothing to ask: the processes' first moments and the bound decide, from the event loop.
        QTimer::singleShot(0, this, &ReadinessWatch::settle);
        return;
    }
    for (const auto& asking : askings_) {
        ask(*asking);
    }
}

ReadinessWatch::~ReadinessWatch() = default;

void ReadinessWatch::ask(Asking& asking) {
    if (over_ || asking.answered) {
        return;
    }
    asking.answer.clear();
    asking.socket.abort();
    asking.socket.connectToHost(asking.question.host, asking.question.port);
}

void ReadinessWatch::take_answer(Asking& asking) {
    if (over_ || asking.answered) {
        return;
    }
    asking.answer += asking.socket.readAll();
    if (!asking.question.answered(asking.answer)) {
        return;
    }
    asking.answered = true;
    if (std::all_of(askings_.begin(), askings_.end(), [](const auto& a) { return a->answered; })) {
        // Not from inside the socket's own signal, which the settle's clean-up would cut short.
        QTimer::singleShot(0, this, &ReadinessWatch::settle);
    }
}

void ReadinessWatch::settle() {
    if (over_) {
        return;
    }
    over_ = true;
    bound_.stop();
    for (const auto& asking : askings_) {
        asking->next_attempt.stop();
        // A connection left open would keep a php-cgi from its next accept.
        asking->socket.abort();
    }
    deleteLater();
    // Held here: the owner may end the context, and with it this watch, from inside.
    const std::function<void()> settled = std::move(settled_);
    settled();
}

void wait_until_ready(const QList<ReadinessQuestion>& questions, const std::function<bool()>& ended,
                      int bound_ms) {
    const QDeadlineTimer deadline(bound_ms);
    std::vector<bool> answered(questions.size(), false);
    while (!deadline.hasExpired() && !ended()) {
        for (qsizetype i = 0; i < questions.size(); ++i) {
            if (!answered[i]) {
                const int wait_ms =
                    static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, BLOCKING_ATTEMPT_MS));
                answered[i] = answered_within(questions[i], wait_ms);
            }
        }
        if (std::all_of(answered.begin(), answered.end(), [](bool a) { return a; })) {
            return;
        }
        QThread::msleep(READINESS_POLL_MS);
    }
}
