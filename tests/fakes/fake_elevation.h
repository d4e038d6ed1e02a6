#pragma once

#include <QList>

#include "platform/elevation.h"

// Records the elevated starts and answers them as scripted: accepted (with an exit code, when known) or
// declined.
class FakeElevation : public Elevation {
  public:
    ElevatedOutcome run_elevated(const ElevatedStart& start) override {
        starts.append(start);
        ElevatedOutcome outcome;
        outcome.started = accept;
        outcome.exit_code_known = accept && exit_code_known;
        outcome.exit_code = exit_code;
        return outcome;
    }
    bool available() const override { return is_available; }

    bool accept = true;
    bool exit_code_known = true;
    unsigned long exit_code = 0;
    bool is_available = true;
    QList<ElevatedStart> starts;
};
