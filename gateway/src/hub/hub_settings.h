#pragma once

#include <memory>
#include <string>

#include "hub/wireguard_hub.h"

// What the gateway's WireGuard interface is made from (gateway.ini's [wireguard] section).
struct HubSettings {
    std::string interface_name = "vgw0";
    // Holds the interface's private key (owner-only); made on the first start.
    std::string state_dir = "/var/lib/veltrane-gateway";
    // The gateway's own overlay address with the subnet's prefix, e.g. 10.66.0.1/24.
    std::string address_cidr = "10.66.0.1/24";
    int listen_port = 51820;
};

// The hub on this host: kernel WireGuard where the kernel has it, else the userspace daemon.
std::unique_ptr<WireGuardHub> make_system_wireguard_hub(const HubSettings& settings);
