/*
 * Builds the Linux service from the layout's tunnel file and the WireGuard tools found for it, or
 * the refusing NoTunnelService on other systems. The caller gets a pointer to the service that
 * owns the whole SystemTunnel around it.
 */
#include "vpn/system_tunnel_service.h"

#ifdef Q_OS_LINUX

#include "vpn/linux_tunnel_service.h"
#include "vpn/wireguard_tools.h"

namespace {

struct SystemTunnel {
    SystemTunnel(const AppLayout& layout, std::shared_ptr<ToolRunner> tools)
        : runner(std::move(tools)),
          service(*runner, layout.VPN_TUNNEL_CONF, tools_of(find_wireguard_tools(layout))) {}
    static LinuxTunnelTools tools_of(const WireGuardTools& found) {
        LinuxTunnelTools tools;
        tools.wg_quick = found.tunnel_tool;
        tools.wg = found.key_tool;
        return tools;
    }
    // Must stay above service, which is built from *runner and destroyed before it.
    std::shared_ptr<ToolRunner> runner;
    LinuxTunnelService service;
};

}  // namespace

std::shared_ptr<TunnelService> make_system_tunnel_service(const AppLayout& layout,
                                                          std::shared_ptr<ToolRunner> runner) {
    auto tunnel = std::make_shared<SystemTunnel>(layout, std::move(runner));
    // The aliasing constructor shares tunnel's reference count, so the bundle is freed only when
    // the last service pointer goes.
    return std::shared_ptr<TunnelService>(tunnel, &tunnel->service);
}

#else

#include "vpn/no_tunnel_service.h"

std::shared_ptr<TunnelService> make_system_tunnel_service(const AppLayout& layout,
                                                          std::shared_ptr<ToolRunner> runner) {
    Q_UNUSED(layout);
    Q_UNUSED(runner);
    return std::make_shared<NoTunnelService>();
}

#endif
