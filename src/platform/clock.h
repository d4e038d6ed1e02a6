#pragma once

#include <QtGlobal>

// Time as the logic waits on it; a seam so that time limits are tested without waiting.
class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds on a steady scale; only differences mean anything.
    virtual qint64 now_ms() = 0;
    // Blocks the calling thread.
    virtual void sleep_ms(int ms) = 0;
};

// The running system's steady clock.
class SteadyClock : public Clock {
  public:
    qint64 now_ms() override;
    void sleep_ms(int ms) override;
};
