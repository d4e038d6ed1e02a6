#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>

#include "database/mariadb_server.h"

// Starts the server as the button does and lets events flow until the start has ended; its outcome.
inline bool start_and_follow(MariaDbServer& server, bool silent = false, int limit_ms = 60000) {
    auto outcome = std::make_shared<std::optional<bool>>();
    server.start_database(silent, [outcome](bool started) { *outcome = started; });
    if (!QTest::qWaitFor([&] { return outcome->has_value(); }, limit_ms)) {
        ADD_FAILURE() << "the database start did not end";
    }
    return outcome->value_or(false);
}

// Stops the server as the button does and lets events flow until the stop has ended.
inline void stop_and_follow(MariaDbServer& server, int limit_ms = 30000) {
    server.stop_database();
    if (!QTest::qWaitFor([&] { return !server.busy(); }, limit_ms)) {
        ADD_FAILURE() << "the database stop did not end";
    }
}
