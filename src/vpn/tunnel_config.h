#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "settings/app_layout.h"

inline constexpr int DEFAULT_PERSISTENT_KEEPALIVE = 25;

// Writes VPN_TUNNEL_CONF from the controller's tunnel parameters and the private key, owner-only and in
// one step, and returns the overlay address for vpn_wg_ip (the address up to its first "/"). The
// controller's values become lines of a file that the tunnel manager runs with full rights, so a set with
// an empty, mistyped or multi-line value is refused with AppError and the file stays as it was.
QString write_vpn_tunnel_config(const AppLayout& layout, const nlohmann::ordered_json& wg_cfg);
