/*
 * Hands timers to QTimer::singleShot() and drops their names; the one scheduler is built on first
 * use and shared by all callers.
 */
#include "platform/timer_scheduler.h"

#include <QTimer>

namespace {

class QtTimerScheduler : public TimerScheduler {
  public:
    void single_shot(int delay_ms, const QString&, QObject* context,
                     std::function<void()> callback) override {
        QTimer::singleShot(delay_ms, context, std::move(callback));
    }
};

}  // namespace

TimerScheduler& qt_timer_scheduler() {
    static QtTimerScheduler scheduler;
    return scheduler;
}
