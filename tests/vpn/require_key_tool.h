#pragma once

#include <gtest/gtest.h>

#include "vpn/wireguard_tools.h"

// The tools the key tests run: where the platform looks for them, then the runtime template's
// wireguard/, where the Windows test build puts its own key tool (tests/tools/wg_key_tool.cpp).
inline WireGuardTools installed_key_tools(const AppLayout& layout) {
    return find_wireguard_tools(wireguard_candidate_folders(layout) +
                                QStringList{QStringLiteral(APPSERVER_RUNTIME_TEMPLATE "/wireguard")});
}

// Creating keys runs a real key tool, which the fixture's key_tool_installed tells of. A Windows test
// build without libsodium for Windows has none; Linux always has wireguard-tools.
#define REQUIRE_KEY_TOOL()                                                               \
    do {                                                                                 \
        if (!key_tool_installed) {                                                       \
            GTEST_SKIP() << WIREGUARD_PRODUCT.toStdString() << " is not installed here"; \
        }                                                                                \
    } while (0)
