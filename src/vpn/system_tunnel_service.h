#pragma once

#include <memory>

#include "platform/tool_runner.h"
#include "settings/app_layout.h"
#include "vpn/tunnel_service.h"

// The tunnel service of the running system, running its tools through runner (and elevating through the
// shell on Windows): WireGuard for Windows' service, the wg-quick interface on Linux, the neutral one
// elsewhere. Shared, so background threads that query it keep it, and the runner, alive. Each system has
// its own definition: system_tunnel_service_posix.cpp and system_tunnel_service_win.cpp, one of which is
// built.
std::shared_ptr<TunnelService> make_system_tunnel_service(const AppLayout& layout,
                                                          std::shared_ptr<ToolRunner> runner);
