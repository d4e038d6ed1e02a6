/*
 * Reports elevation as unavailable and every start as failed, running nothing.
 */
#include "platform/elevation.h"

bool SystemElevation::available() const {
    return false;
}

ElevatedOutcome SystemElevation::run_elevated(const ElevatedStart& start) {
    Q_UNUSED(start);
    return {};
}
