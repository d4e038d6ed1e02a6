#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QStandardPaths>

// Logic tests get an event loop of their own, so child processes, timers and sockets work as in the app.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Per-user folders (the token key among them) go to a test location, never the real ones.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
