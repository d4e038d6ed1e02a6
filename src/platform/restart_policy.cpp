/*
 * Tracks failures in a row and when the next try is allowed. The caller reports exits and failed
 * starts, waits for due(), and calls restarted() after a start, which sets the clock ended()
 * measures by.
 */
#include "platform/restart_policy.h"

bool RestartPolicy::ended() {
    if (since_restart_.isValid() && since_restart_.elapsed() < quick_exit_ms_) {
        pending_ = count_failure();
        return pending_;
    }
    failures_ = 0;
    given_up_ = false;
    next_try_ = QDeadlineTimer(0);
    pending_ = true;
    return true;
}

bool RestartPolicy::restart_failed() {
    pending_ = count_failure();
    return pending_;
}

void RestartPolicy::restarted() {
    pending_ = false;
    since_restart_.start();
}

void RestartPolicy::reset() {
    failures_ = 0;
    pending_ = false;
    given_up_ = false;
    next_try_ = QDeadlineTimer(0);
    since_restart_.invalidate();
}

bool RestartPolicy::count_failure() {
    ++failures_;
    // Without this, a later ended() could measure from a restart already counted as failed.
    since_restart_.invalidate();
    if (failures_ >= attempts_) {
        given_up_ = true;
        return false;
    }
    next_try_.setRemainingTime(first_wait_ms_ << (failures_ - 1));
    return true;
}
