#include <gtest/gtest.h>
#include <QApplication>
#include <QStandardPaths>

#include "platform/regex_engine.h"

int main(int argc, char** argv) {
    use_interpreted_regular_expressions();
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Per-user folders (the token key among them) go to a test location, never the real ones.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
