/*
 * Moves blocking work to a second thread while a local event loop runs on the calling one, then
 * joins and passes on the result.
 */
#include "platform/gui_thread_wait.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <thread>

void wait_without_freezing(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued, so a quit posted before exec starts waits for the loop instead of being lost.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

ElevatedOutcome run_elevated_without_freezing(Elevation& elevation, const ElevatedStart& start) {
    ElevatedOutcome outcome;
    wait_without_freezing([&] { outcome = elevation.run_elevated(start); });
    return outcome;
}
