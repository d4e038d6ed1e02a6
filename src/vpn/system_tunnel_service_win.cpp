/*
 * Bundles the Windows tunnel service with the runner and elevation it uses, and returns a service
 * pointer that owns the bundle.
 */
#include "platform/elevation.h"
#include "vpn/system_tunnel_service.h"
#include "vpn/windows_tunnel_service.h"
#include "vpn/wireguard_tools.h"

namespace {

struct SystemTunnel {
    explicit SystemTunnel(std::shared_ptr<ToolRunner> tools) : runner(std::move(tools)) {}
    std::shared_ptr<ToolRunner> runner;
    SystemElevation elevation;
    // Declared last because its initialiser uses runner and elevation, which must exist before it
    // and outlast it.
    WindowsTunnelService service{
        *runner, elevation, qEnvironmentVariable("SystemRoot"),
        windows_wireguard_installation_folders(QProcessEnvironment::systemEnvironment())};
};

}  // namespace

std::shared_ptr<TunnelService> make_system_tunnel_service(const AppLayout&,
                                                          std::shared_ptr<ToolRunner> runner) {
    auto tunnel = std::make_shared<SystemTunnel>(std::move(runner));
    return std::shared_ptr<TunnelService>(tunnel, &tunnel->service);
}
