#pragma once

#include <QString>

#include "platform/tool_runner.h"
#include "settings/app_layout.h"
#include "vpn/wireguard_tools.h"

inline constexpr int WG_KEY_TOOL_TIMEOUT_MS = 15000;

// The agent's public key. A present pair (both key files) is kept as it is; otherwise a new pair is made
// with the key tool and both files are replaced, the private one readable by its owner alone. Throws
// AppError with the German message; the key tool's absence is checked first, also with a present pair.
QString ensure_vpn_keys(const AppLayout& layout, ToolRunner& runner, const WireGuardTools& tools);

// Whether both key files exist.
bool vpn_key_pair_present(const AppLayout& layout);
