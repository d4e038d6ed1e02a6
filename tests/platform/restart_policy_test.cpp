/*
 * Feeds a RestartPolicy its events by hand through ended(), restart_failed() and restarted(), with
 * no process behind it, and reads the answers back through due(), pending() and given_up(). Time
 * is real, so the sleeps are chosen against the waits the policy was built with.
 */
#include "platform/restart_policy.h"

#include <gtest/gtest.h>

#include <QThread>

namespace {

// Waits of 20 ms and 40 ms; a run shorter than 200 ms after a restart counts as a failed restart.
RestartPolicy policy() {
    return RestartPolicy(3, 20, 200);
}

TEST(RestartPolicyTest, AnEndAfterALongRunIsRestartedAtOnce) {
    RestartPolicy restarts = policy();
    EXPECT_FALSE(restarts.due());
    EXPECT_TRUE(restarts.ended());
    EXPECT_TRUE(restarts.due());
    restarts.restarted();
    EXPECT_FALSE(restarts.pending());
}

TEST(RestartPolicyTest, FailedRestartsWaitLongerAndTheThirdGivesUp) {
    RestartPolicy restarts = policy();
    ASSERT_TRUE(restarts.ended());
    EXPECT_TRUE(restarts.restart_failed());
    EXPECT_FALSE(restarts.due()) << "the second try waits";
    QThread::msleep(30);
    EXPECT_TRUE(restarts.due());
    EXPECT_TRUE(restarts.restart_failed());
    // 30 ms after the second failure the 40 ms wait still runs; the 20 ms slept below bring the
    // total to about 50 ms, past it.
    QThread::msleep(30);
    EXPECT_FALSE(restarts.due()) << "the third waits twice as long";
    QThread::msleep(20);
    EXPECT_TRUE(restarts.due());
    EXPECT_FALSE(restarts.restart_failed());
    EXPECT_TRUE(restarts.given_up());
    EXPECT_FALSE(restarts.pending());

    restarts.reset();
    EXPECT_FALSE(restarts.given_up());
    EXPECT_TRUE(restarts.ended());
    EXPECT_TRUE(restarts.due());
}

TEST(RestartPolicyTest, AnEndSoonAfterARestartCountsAsAFailedRestart) {
    RestartPolicy restarts = policy();
    ASSERT_TRUE(restarts.ended());
    // Nothing sleeps between restarted() and ended(), so each run is far below 200 ms.
    for (int quick_end = 1; quick_end <= 2; ++quick_end) {
        restarts.restarted();
        EXPECT_TRUE(restarts.ended());
        EXPECT_FALSE(restarts.due()) << "a quick end waits like a failed restart";
    }
    restarts.restarted();
    EXPECT_FALSE(restarts.ended()) << "the third quick end in a row";
    EXPECT_TRUE(restarts.given_up());
}

TEST(RestartPolicyTest, ALongRunAfterARestartStartsTheCountAfresh) {
    // A quick-exit time of 30 ms makes the 50 ms sleep a long run. With two failures already
    // counted, a third would give up, so the checks below pass only if the count was cleared.
    RestartPolicy restarts(3, 20, 30);
    ASSERT_TRUE(restarts.ended());
    ASSERT_TRUE(restarts.restart_failed());
    ASSERT_TRUE(restarts.restart_failed());
    restarts.restarted();
    QThread::msleep(50);
    EXPECT_TRUE(restarts.ended());
    EXPECT_TRUE(restarts.due()) << "no wait after a run longer than the quick-exit time";
}

}  // namespace
