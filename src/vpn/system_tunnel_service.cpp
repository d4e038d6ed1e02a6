/*
 * Picks the tunnel service for the platform at compile time and hands it out together with the
 * objects it depends on. On Windows and Linux a SystemTunnel owns the runner and the service that
 * refers to it, and the returned pointer keeps the whole bundle alive; other systems get
 * NoTunnelService, which needs neither argument.
 */
#include "vpn/system_tunnel_service.h"

#if defined(Q_OS_WIN)
#include "platform/elevation.h"
#include "vpn/windows_tunnel_service.h"
#include "vpn/wireguard_tools.h"
#elif defined(Q_OS_LINUX)
#include "vpn/linux_tunnel_service.h"
#include "vpn/wireguard_tools.h"
#else
#include "vpn/no_tunnel_service.h"
#endif

namespace {

#if defined(Q_OS_WIN)
struct SystemTunnel {
    SystemTunnel(const AppLayout&, std::shared_ptr<ToolRunner> tools) : runner(std::move(tools)) {}
    std::shared_ptr<ToolRunner> runner;
    SystemElevation elevation;
    // Members are initialised in declaration order, so runner and elevation must stay above the
    // service that takes them.
    WindowsTunnelService service{
        *runner, elevation, qEnvironmentVariable("SystemRoot"),
        windows_wireguard_installation_folders(QProcessEnvironment::systemEnvironment())};
};
#elif defined(Q_OS_LINUX)
struct SystemTunnel {
    SystemTunnel(const AppLayout& layout, std::shared_ptr<ToolRunner> tools)
        : runner(std::move(tools)),
          service(*runner, layout.VPN_TUNNEL_CONF, tools_of(find_wireguard_tools(layout))) {}
    // Sets only the two looked-up tools; ip and pkexec keep their defaults.
    static LinuxTunnelTools tools_of(const WireGuardTools& found) {
        LinuxTunnelTools tools;
        tools.wg_quick = found.tunnel_tool;
        tools.wg = found.key_tool;
        return tools;
    }
    std::shared_ptr<ToolRunner> runner;
    LinuxTunnelService service;
};
#endif

}  // namespace

std::shared_ptr<TunnelService> make_system_tunnel_service(const AppLayout& layout,
                                                          std::shared_ptr<ToolRunner> runner) {
#if defined(Q_OS_WIN) || defined(Q_OS_LINUX)
    auto tunnel = std::make_shared<SystemTunnel>(layout, std::move(runner));
    // Points at the service but shares ownership of the SystemTunnel, so the runner lives as long
    // as any copy of this pointer.
    return std::shared_ptr<TunnelService>(tunnel, &tunnel->service);
#else
    Q_UNUSED(layout);
    Q_UNUSED(runner);
    return std::make_shared<NoTunnelService>();
#endif
}
