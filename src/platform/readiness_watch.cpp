#include "platform/readiness_watch.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>

namespace {

// A blocking attempt that has no answer by then is given up and made again: a server that accepts late
// (a php-cgi still loading its modules behind a shared socket) answers the next one.
constexpr int BLOCKING_ATTEMPT_MS = 50;

// The connection a question is asked on: TCP, or a Unix socket file.
class QuestionSocket {
  public:
    explicit QuestionSocket(const ReadinessQuestion& question) : question_(question) {
        if (question.local_socket.isEmpty()) {
            device_ = &tcp_;
        } else {
            device_ = &local_;
        }
    }

    QIODevice& device() { return *device_; }
    QTcpSocket& tcp() { return tcp_; }
    QLocalSocket& local() { return local_; }
    bool is_local() const { return device_ == &local_; }

    void connect_to_server() {
        if (is_local()) {
            local_.connectToServer(question_.local_socket);
        } else {
            tcp_.connectToHost(question_.host, question_.port);
        }
    }
    bool wait_for_connected(int wait_ms) {
        return is_local() ? local_.waitForConnected(wait_ms) : tcp_.waitForConnected(wait_ms);
    }
    void abort() {
        if (is_local()) {
            local_.abort();
        } else {
            tcp_.abort();
        }
    }

  private:
    const ReadinessQuestion& question_;
    QTcpSocket tcp_;
    QLocalSocket local_;
    QIODevice* device_;
};

bool answered_within(const ReadinessQuestion& question, int wait_ms) {
    QuestionSocket connection(question);
    connection.connect_to_server();
    if (!connection.wait_for_connected(wait_ms)) {
        return false;
    }
    QIODevice& socket = connection.device();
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
    explicit Asking(ReadinessQuestion asked) : question(std::move(asked)), socket(question) {}
    ReadinessQuestion question;
    QuestionSocket socket;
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
        auto asking = std::make_unique<Asking>(std::move(question));
        Asking* raw = asking.get();
        raw->next_attempt.setSingleShot(true);
        connect(&raw->next_attempt, &QTimer::timeout, this, [this, raw] { ask(*raw); });
        const auto send = [raw] { raw->socket.device().write(raw->question.request); };
        // A refusal, or the server closing without the answer: asked again after the pause.
        const auto failed = [this, raw] {
            take_answer(*raw);
            if (!raw->answered && !over_) {
                raw->next_attempt.start(READINESS_POLL_MS);
            }
        };
        if (raw->socket.is_local()) {
            connect(&raw->socket.local(), &QLocalSocket::connected, this, send);
            connect(&raw->socket.local(), &QLocalSocket::errorOccurred, this, failed);
        } else {
            connect(&raw->socket.tcp(), &QTcpSocket::connected, this, send);
            connect(&raw->socket.tcp(), &QTcpSocket::errorOccurred, this, failed);
        }
        connect(&raw->socket.device(), &QIODevice::readyRead, this, [this, raw] { take_answer(*raw); });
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
    asking.socket.connect_to_server();
}

void ReadinessWatch::take_answer(Asking& asking) {
    if (over_ || asking.answered) {
        return;
    }
    asking.answer += asking.socket.device().readAll();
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
