#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QStandardPaths>

#include "platform/regex_engine.h"

// Logic tests get an event loop of their own, so child processes, timers and sockets work as in the app.
int main(int argc, char** argv) {
    use_interpreted_regular_expressions();
    QCoreApplication app(argc, argv);
    // Per-user folders (the token key among them) go to a test location, never the real ones.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
