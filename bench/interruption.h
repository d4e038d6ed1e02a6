#pragma once

#include <QObject>

#include "app/termination_signals.h"

// Ctrl-C or SIGTERM during a run: the current step ends early and everything started is stopped.
class Interruption : public QObject {
    Q_OBJECT

  public:
    Interruption() {
        connect(&signals_, &TerminationSignals::termination_requested, this, [this] {
            requested_ = true;
            emit interrupted();
        });
    }

    bool requested() const { return requested_; }

  signals:
    void interrupted();

  private:
    TerminationSignals signals_;
    bool requested_ = false;
};
