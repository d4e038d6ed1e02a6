/*
 * Provides the real clock for stepwise waiting; its readings come from a steady clock, so a change
 * of the system time cannot stretch or cut a wait.
 */
#include "platform/wait_clock.h"

#include <QThread>
#include <chrono>

namespace {

class SteadyWaitClock : public WaitClock {
  public:
    qint64 now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // ms must not be negative, as the cast would wrap it to a huge count.
    void sleep_ms(int ms) override { QThread::msleep(static_cast<unsigned long>(ms)); }
};

}  // namespace

WaitClock& steady_wait_clock() {
    static SteadyWaitClock clock;  // stateless, so one instance serves every thread
    return clock;
}
