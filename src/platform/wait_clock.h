#pragma once

#include <QtGlobal>

// The clock of operations that wait in steps for a condition; tests give one that only pretends to sleep.
class WaitClock {
  public:
    virtual ~WaitClock() = default;
    virtual qint64 now_ms() = 0;
    virtual void sleep_ms(int ms) = 0;
};

// The monotonic clock and a real sleep of the calling thread.
WaitClock& steady_wait_clock();
