/*
 * Builds the VPN agent from the system's services and ties the window's VPN buttons to it. The
 * agent has to exist before the buttons are bound, because each handler keeps a reference to it.
 */
#include "app/ui/main_window.h"
#include "settings/token_protection.h"
#include "vpn/ui/vpn_settings_dialog.h"
#include "vpn/vpn_agent.h"

void App::compose_vpn() {
    VpnServices vpn_services = system_vpn_services(layout_, services_.tool_runner, services_.tunnel_service,
                                                   services_.http_client, services_.clock);
    // Copied out before the next statement moves vpn_services into the agent; the settings handler
    // below keeps this copy.
    const QString host_name = vpn_services.host_name;
    vpn_agent_ = std::make_unique<VpnAgent>(std::move(vpn_services), ui(), services_.scheduler,
                                            default_token_key_folder());
    VpnAgent& agent = *vpn_agent_;

    bind(widgets_.vpn_register, [&agent] { agent.vpn_register(); });
    bind(widgets_.vpn_connect, [&agent] { agent.vpn_connect(); });
    bind(widgets_.vpn_disconnect, [&agent] { agent.vpn_disconnect(); });
    // "Speichern" in the dialog hands the settings to the agent, which saves vpn.ini.
    bind(widgets_.configure_vpn, [this, &agent, host_name] { configure_vpn(this, agent, host_name); });
}
