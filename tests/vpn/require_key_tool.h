#pragma once

#include <gtest/gtest.h>

#include "vpn/wireguard_tools.h"

// Creating keys runs the system's real key tool, which the fixture's key_tool_installed tells of. Windows
// without WireGuard for Windows (wine, for one) has none; Linux always has wireguard-tools.
#define REQUIRE_KEY_TOOL()                                                               \
    do {                                                                                 \
        if (!key_tool_installed) {                                                       \
            GTEST_SKIP() << WIREGUARD_PRODUCT.toStdString() << " is not installed here"; \
        }                                                                                \
    } while (0)
