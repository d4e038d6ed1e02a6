/*
 * Blocks in a job on another thread while the calling thread goes on processing events. A fake
 * elevation sleeps and notes its thread, and a short timer tells whether events ran during that
 * sleep. Results and exceptions of the job must reach the caller as if it had been called
 * directly.
 */
#include "platform/gui_thread_wait.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>
#include <stdexcept>

#include "platform/app_error.h"
#include "support/qstring_printer.h"

namespace {

// An elevation whose prompt takes a while to be answered, as a person would.
class SlowElevation : public Elevation {
  public:
    ElevatedOutcome run_elevated(const ElevatedStart& start) override {
        thread = QThread::currentThread();
        program = start.program;
        // Much longer than the 20 ms of the timer in the test, so the timer falls due in the
        // middle of the wait.
        QThread::msleep(300);
        return {true, true, 3010};
    }
    QThread* thread = nullptr;
    QString program;
};

TEST(WaitWithoutFreezing, TimersRunWhileTheElevatedProgramIsAwaited) {
    SlowElevation elevation;
    bool timer_ran_meanwhile = false;
    // The thread is null until run_elevated has begun, so the flag also tells that the timer fired
    // after the start and not merely before it.
    QTimer::singleShot(20, [&] { timer_ran_meanwhile = elevation.thread != nullptr; });

    ElevatedStart start;
    start.program = QStringLiteral("wireguard-installer.msi");
    start.wait_for_exit = true;
    const ElevatedOutcome outcome = run_elevated_without_freezing(elevation, start);

    EXPECT_TRUE(timer_ran_meanwhile);
    EXPECT_NE(elevation.thread, QThread::currentThread());
    EXPECT_EQ(elevation.program, start.program);
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.exit_code_known);
    EXPECT_EQ(outcome.exit_code, 3010u);
}

TEST(WaitWithoutFreezing, AnErrorOfTheWorkReachesTheCaller) {
    // Exceptions cross from the worker to the waiting thread with their type kept, so callers can
    // go on catching AppError separately.
    EXPECT_THROW(wait_without_freezing([] { throw AppError(QStringLiteral("Fehler")); }), AppError);
    EXPECT_THROW(wait_without_freezing([] { throw std::runtime_error("kaputt"); }), std::runtime_error);
}

}  // namespace
