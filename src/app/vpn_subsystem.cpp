/*
 * Builds the core's VPN agent from the system's services and keeps the host name, which must be
 * read before vpn_services is moved away.
 */
#include "app/app_core.h"
#include "settings/token_protection.h"
#include "vpn/vpn_agent.h"

void AppCore::compose_vpn() {
    VpnServices vpn_services = system_vpn_services(layout_, services_.tool_runner, services_.tunnel_service,
                                                   services_.http_client, services_.clock);
    vpn_host_name_ = vpn_services.host_name;
    vpn_agent_ = std::make_unique<VpnAgent>(std::move(vpn_services), ui(), services_.scheduler,
                                            default_token_key_folder());
}
