/*
 * Times the gaps between timer ticks with an elapsed-time clock; start resets the figures, so each
 * measurement stands alone.
 */
#include "stall_probe.h"

#include <algorithm>

StallProbe::StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(TICK_MS);
    connect(&timer_, &QTimer::timeout, this, &StallProbe::tick);
}

void StallProbe::start() {
    longest_ms_ = 0;
    ticks_ = 0;
    clock_.start();
    last_ms_ = 0;
    timer_.start();
}

void StallProbe::stop() {
    timer_.stop();
    // A stall still under way when the measurement ends counts as well.
    longest_ms_ = std::max(longest_ms_, clock_.elapsed() - last_ms_ - TICK_MS);
}

void StallProbe::tick() {
    const qint64 now = clock_.elapsed();
    // A tick 47 ms after the previous one is 37 ms late; an early tick gives a negative value,
    // which max drops.
    longest_ms_ = std::max(longest_ms_, now - last_ms_ - TICK_MS);
    last_ms_ = now;
    ++ticks_;
}
