#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>

// When a server that ended on its own is started again. At once, unless it ended soon after the last
// restart, which then counts as failed; after a failed restart the next try waits (2 s, then 4 s for a
// first wait of 2 s), and after `attempts` failed restarts in a row the server is given up until
// reset() (the user starts or stops it).
class RestartPolicy {
  public:
    RestartPolicy(int attempts, int first_wait_ms, int quick_exit_ms)
        : attempts_(attempts), first_wait_ms_(first_wait_ms), quick_exit_ms_(quick_exit_ms) {}

    // The server ended without being asked to. False once it is given up.
    bool ended();
    // A restart could not start it. False once it is given up.
    bool restart_failed();
    void restarted();
    // A restart is waiting and its time has come.
    bool due() const { return pending_ && next_try_.hasExpired(); }
    bool pending() const { return pending_; }
    bool given_up() const { return given_up_; }
    int attempts() const { return attempts_; }
    void reset();

  private:
    bool count_failure();

    const int attempts_;
    const int first_wait_ms_;
    const int quick_exit_ms_;
    int failures_ = 0;
    bool pending_ = false;
    bool given_up_ = false;
    QDeadlineTimer next_try_{0};
    QElapsedTimer since_restart_;
};
