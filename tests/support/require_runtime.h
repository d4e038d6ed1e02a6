#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "support/temp_app_dir.h"

// Integration tests need the provisioned runtime. In CI (APPSERVER_REQUIRE_RUNTIME=1) a missing one is a
// failure; elsewhere the test is skipped and says why.
inline bool runtime_required() {
    return qgetenv("APPSERVER_REQUIRE_RUNTIME") == "1";
}

#define REQUIRE_RUNTIME(app)                                                      \
    do {                                                                          \
        if (!(app).ready()) {                                                     \
            if (runtime_required()) {                                             \
                FAIL() << "runtime missing: " << (app).problem().toStdString();   \
            }                                                                     \
            GTEST_SKIP() << "runtime missing: " << (app).problem().toStdString(); \
        }                                                                         \
    } while (0)
