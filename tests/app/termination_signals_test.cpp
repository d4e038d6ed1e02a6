/*
 * Checks, on Unix only, that a TerminationSignals object turns SIGTERM, SIGINT and SIGHUP into a
 * Qt signal and leaves the process's signal handling as it found it. The first test raises the
 * signal for real. The lifetime tests query sigaction around and inside an object's scope, since
 * dispositions belong to the whole process and outlive a test.
 */
#include "app/termination_signals.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#ifdef Q_OS_UNIX
#include <signal.h>

namespace {

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignalsTest, SignalArrivesOnTheEventLoop) {
    TerminationSignals signals_;
    QSignalSpy spy(&signals_, &TerminationSignals::termination_requested);
    ASSERT_EQ(::raise(GetParam()), 0);  // the process lives on: the handler only takes note
    // wait() counts only an emission made while it spins the event loop, so one made directly
    // inside raise() would fail here.
    ASSERT_TRUE(spy.wait(5000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(TerminationSignalsLifetimeTest, PreviousHandlerComesBack) {
    struct sigaction before = {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        TerminationSignals signals_;
        struct sigaction during = {};
        ::sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after = {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(TerminationSignalsLifetimeTest, IgnoredSignalStaysIgnored) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // Kept so that the last call can put SIGHUP back for the tests that run later in this process.
    struct sigaction previous = {};
    ::sigaction(SIGHUP, &ignore, &previous);
    {
        TerminationSignals signals_;
        struct sigaction during = {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_EQ(during.sa_handler, SIG_IGN);
    }
    ::sigaction(SIGHUP, &previous, nullptr);
}

}  // namespace

#endif
