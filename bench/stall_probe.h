#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Measures how late the GUI thread's event loop serves a 10 ms timer: the longest stall is the longest
// time the window could neither paint nor react to input.
class StallProbe : public QObject {
  public:
    static constexpr int TICK_MS = 10;

    StallProbe();

    void start();
    void stop();
    // The longest lateness of a tick beyond its interval, in milliseconds.
    qint64 longest_stall_ms() const { return longest_ms_; }
    int ticks() const { return ticks_; }

  private:
    void tick();

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ms_ = 0;
    qint64 longest_ms_ = 0;
    int ticks_ = 0;
};
