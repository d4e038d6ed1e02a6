#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edge/edge_settings.h"
#include "store/gateway_store.h"

// One public address as the public web server serves it.
struct EdgeRoute {
    std::string subdomain;
    std::string upstream_ip;  // the agent's overlay address
    int port = 0;
    std::string proto;    // "http" or "https": how the instance is reached
    bool online = false;  // false: the visitor gets the unreachable page without a connection attempt
};

// What the public web server's configuration is made of besides the routes.
struct EdgeSite {
    std::string public_domain;
    EdgeSettings settings;
    std::string
        admin_socket;  // Caddy's admin endpoint: a socket in the state folder, nothing else speaks to it
    std::string storage_dir;  // certificates and the local CA
};

// The stored routes whose agent is known, each online while its agent's heartbeat is within three
// intervals. Values that the proxy API would have refused (a file edited by hand) are left out, so they
// can never reach the configuration.
std::vector<EdgeRoute> edge_routes(const std::vector<RouteRecord>& routes,
                                   const std::vector<AgentRecord>& agents, std::int64_t now,
                                   int heartbeat_interval_s);

// The whole Caddyfile: redirects from http, one site per route, a 404 for every other name of the domain.
std::string edge_caddyfile(const EdgeSite& site, const std::vector<EdgeRoute>& routes);

// The page a visitor gets while the instance cannot be reached.
extern const char* const UNREACHABLE_PAGE;
