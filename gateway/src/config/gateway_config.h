#pragma once

#include <string>

#include "config/ipv4_net.h"
#include "edge/edge_settings.h"
#include "hub/hub_settings.h"

inline const std::string DEFAULT_GATEWAY_CONFIG = "/etc/veltrane-gateway/gateway.ini";
inline constexpr int PROXY_API_DEFAULT_PORT = 8090;

// host:port of a listening API.
struct ListenAddress {
    std::string host;
    int port = 0;

    std::string text() const { return host + ":" + std::to_string(port); }
};

// gateway.ini: what the gateway serves and where.
struct GatewayConfig {
    Ipv4Net overlay;                    // [gateway] overlay_subnet
    std::uint32_t gateway_address = 0;  // the hub's own address inside the overlay
    std::string public_endpoint;        // host:port the agents' tunnels dial
    std::string public_domain;          // routes are published as {subdomain}.{public_domain}
    ListenAddress controller_listen;
    ListenAddress proxy_api_listen;  // the gateway's overlay address, port 8090, unless set
    int heartbeat_interval_s = 30;
    int persistent_keepalive_s = 25;
    HubSettings hub;  // [wireguard]; its state_dir is [gateway] state_dir
    // [edge]: the public web server
    EdgeSettings edge;

    std::string database_path() const { return hub.state_dir + "/gateway.sqlite3"; }
};

// Reads and checks the file. Throws std::runtime_error with a German message that names the file, the
// section and the key of a missing or wrong value.
GatewayConfig load_gateway_config(const std::string& path);
