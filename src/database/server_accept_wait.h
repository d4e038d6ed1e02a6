#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

#include "platform/timer_scheduler.h"

// How the wait for a server that was just started ended.
enum class AcceptOutcome {
    Accepting,  // it took a connection
    Ended,      // it gave up before it did
    StillBusy,  // the wait was over first
};

// Where a connection test goes to: a server bound to all interfaces answers on loopback.
QString reachable_host(const QString& host);

// Waits here at most wait_ms for the server to take a connection on host:port or to end. Blocks the
// calling thread: for the admin runs, which wait for their answer anyway.
AcceptOutcome wait_until_accepting(QProcess& server, const QString& host, quint16 port, int wait_ms);

// The same wait on the event loop of this thread: each connection attempt is non-blocking and the next
// one follows on a timer. Tells done once, from inside the signal or timer that ended the wait, so done
// must not destroy the watch or the server there. The bound is a timer of the scheduler, named
// bound_timer_name.
class AcceptWatch : public QObject {
  public:
    AcceptWatch(QProcess& server, const QString& host, quint16 port, int wait_ms,
                const QString& bound_timer_name, TimerScheduler& scheduler,
                std::function<void(AcceptOutcome)> done);

    bool over() const { return over_; }
    AcceptOutcome outcome() const { return outcome_; }

  private:
    void attempt();
    void finish(AcceptOutcome outcome);

    QProcess& server_;
    const QString host_;
    const quint16 port_;
    std::function<void(AcceptOutcome)> done_;
    QTcpSocket socket_;
    // Ends an attempt that got no answer, or the pause after a refused one.
    QTimer next_attempt_;
    bool over_ = false;
    AcceptOutcome outcome_ = AcceptOutcome::StillBusy;
};
