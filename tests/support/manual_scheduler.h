#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include "platform/timer_scheduler.h"

// Records the timers armed and runs them only when the test says, in any order it likes.
class ManualScheduler : public TimerScheduler {
  public:
    struct Timer {
        int delay_ms = 0;
        QString name;
        QPointer<QObject> context;
        std::function<void()> callback;
    };

    void single_shot(int delay_ms, const QString& name, QObject* context,
                     std::function<void()> callback) override {
        pending.append({delay_ms, name, context, std::move(callback)});
        history.append({delay_ms, name});
    }

    // Runs the earliest armed timer of that name and forgets it; false when none is pending.
    bool fire(const QString& name) {
        for (qsizetype index = 0; index < pending.size(); ++index) {
            if (pending[index].name == name) {
                const Timer timer = pending.takeAt(index);
                if (timer.context) {
                    timer.callback();
                }
                return true;
            }
        }
        return false;
    }

    // Every timer armed so far, (delay, name) in the order armed.
    QList<QPair<int, QString>> history;
    QList<Timer> pending;
};
