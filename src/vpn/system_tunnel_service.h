#pragma once

#include <memory>

#include "settings/app_layout.h"
#include "vpn/tunnel_service.h"

// The tunnel service of the running system with the real tool runner (and, on Windows, the shell's
// elevation): WireGuard for Windows' service, the wg-quick interface on Linux, the neutral one elsewhere.
// Shared, so background threads that query it keep it alive.
std::shared_ptr<TunnelService> make_system_tunnel_service(const AppLayout& layout);
