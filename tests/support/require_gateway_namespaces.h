#pragma once

#include <gtest/gtest.h>

#include "support/gateway_namespaces.h"
#include "support/require_runtime.h"

// Root and /dev/net/tun decide whether a namespace test can run here at all; a missing tool (the
// namespaces' own, or the empty-when-present text more_missing) fails it in CI.
#define REQUIRE_GATEWAY_NAMESPACES_AND(more_missing)                                    \
    do {                                                                                \
        const QString privilege = GatewayNamespaces::missing_privilege();               \
        if (!privilege.isEmpty()) {                                                     \
            GTEST_SKIP() << privilege.toStdString();                                    \
        }                                                                               \
        for (const QString& tool : {GatewayNamespaces::missing_tool(), more_missing}) { \
            if (!tool.isEmpty()) {                                                      \
                if (runtime_required()) {                                               \
                    FAIL() << tool.toStdString();                                       \
                }                                                                       \
                GTEST_SKIP() << tool.toStdString();                                     \
            }                                                                           \
        }                                                                               \
    } while (0)

#define REQUIRE_GATEWAY_NAMESPACES() REQUIRE_GATEWAY_NAMESPACES_AND(QString())
