#pragma once

#include "platform/clock.h"

// Time moves only by the sleeps it is asked for.
class FakeWaitClock : public Clock {
  public:
    qint64 now_ms() override { return now; }
    void sleep_ms(int ms) override {
        now += ms;
        ++sleeps;
    }
    qint64 now = 1000000;
    int sleeps = 0;
};
