#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

// What tells that a local server just started has come up: the request it is sent once connected, and
// the test of what came back so far.
struct ReadinessQuestion {
    QString host;
    quint16 port = 0;
    QByteArray request;
    std::function<bool(const QByteArray& answer)> answered;
    // A Unix socket file to ask instead of host and port.
    QString local_socket;
};

// How often a question is asked again after a refused or unanswered attempt.
inline constexpr int READINESS_POLL_MS = 5;

// Waits on the event loop until every question is answered, one of the processes has ended, or bound_ms
// have passed, whichever comes first, and then runs settled once and deletes itself. The owner judges the
// outcome (its processes' state) itself; the watch only ends the wait early. It never touches a process
// except through its finished signal, so one deleted meanwhile is harmless.
class ReadinessWatch : public QObject {
  public:
    static void start(QList<ReadinessQuestion> questions, const QList<QProcess*>& processes, int bound_ms,
                      QObject* context, std::function<void()> settled);

  private:
    struct Asking;

    ReadinessWatch(QList<ReadinessQuestion> questions, const QList<QProcess*>& processes, int bound_ms,
                   QObject* context, std::function<void()> settled);
    ~ReadinessWatch() override;

    void ask(Asking& asking);
    void take_answer(Asking& asking);
    void settle();

    std::vector<std::unique_ptr<Asking>> askings_;
    QTimer bound_;
    std::function<void()> settled_;
    bool over_ = false;
};

// The same wait holding the calling thread: ended is looked at between the attempts and ends the wait
// when it says so.
void wait_until_ready(const QList<ReadinessQuestion>& questions, const std::function<bool()>& ended,
                      int bound_ms);
