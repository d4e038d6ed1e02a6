#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

// Lets the GUI thread's event loop run, as the window's would, until condition holds or limit_ms has
// passed; whether it holds. The loop sleeps in the event dispatcher meanwhile, so the manager's timers
// fire on time.
inline bool run_events_until(const std::function<bool()>& condition, int limit_ms) {
    QElapsedTimer clock;
    clock.start();
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() >= limit_ms) {
            loop.quit();
        }
    });
    check.start(20);
    loop.exec();
    return condition();
}

inline void run_events_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
