#pragma once

#include <QObject>
#include <QString>
#include <functional>

// Arms every single-shot timer of the manager: the window's and its subsystems'. Each timer is named, so
// a test can install a scheduler that records the names and delays and runs the callbacks when it says.
class TimerScheduler {
  public:
    virtual ~TimerScheduler() = default;

    // Runs callback once on the thread of context after delay_ms, unless context is gone by then.
    virtual void single_shot(int delay_ms, const QString& name, QObject* context,
                             std::function<void()> callback) = 0;
};

// The scheduler of a running program: Qt's single-shot timers.
TimerScheduler& qt_timer_scheduler();
