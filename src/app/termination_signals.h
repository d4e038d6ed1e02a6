#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that owns this object, so ending the
// process from outside still runs the orderly shutdown and leaves no server behind. A signal that was
// ignored when the program started (nohup, background jobs) stays ignored. One instance at a time; the
// previous handlers come back when it is destroyed. Windows has no such signals for a GUI program, and
// there the object never fires.
class TerminationSignals : public QObject {
    Q_OBJECT

  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  signals:
    void termination_requested(int signal_number);

  private:
#ifdef Q_OS_UNIX
    void drain();
#endif

    std::unique_ptr<QSocketNotifier> notifier_;
};
