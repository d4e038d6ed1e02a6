#pragma once

#include <gtest/gtest.h>

#include "support/netns_commands.h"
#include "support/require_runtime.h"

// Root and /dev/net/tun decide whether a namespace test can run here at all (else it is skipped); a
// missing tool, the empty-when-present text missing_tool, fails it where the runtime is required (CI).
#define REQUIRE_NAMESPACES(missing_tool)                     \
    do {                                                     \
        const QString privilege = missing_netns_privilege(); \
        if (!privilege.isEmpty()) {                          \
            GTEST_SKIP() << privilege.toStdString();         \
        }                                                    \
        const QString tool = (missing_tool);                 \
        if (!tool.isEmpty()) {                               \
            if (runtime_required()) {                        \
                FAIL() << tool.toStdString();                \
            }                                                \
            GTEST_SKIP() << tool.toStdString();              \
        }                                                    \
    } while (0)
