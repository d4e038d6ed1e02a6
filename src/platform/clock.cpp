/*
 * Reads time from a monotonic clock, so changes to the wall clock do not disturb measured
 * intervals.
 */
#include "platform/clock.h"

#include <QThread>
#include <chrono>

qint64 SteadyClock::now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::sleep_ms(int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
}
