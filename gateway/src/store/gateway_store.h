#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// An agent as the gateway knows it. Times are seconds since the epoch; 0: never.
struct AgentRecord {
    std::string id;
    std::string public_key;
    std::string overlay_ip;
    std::int64_t token_id = 0;  // the token it registered with; only that token may act for it
    std::string hostname;
    std::int64_t last_heartbeat = 0;
    bool wg_running = false;
    std::string last_error;
    std::string version;
};

struct TokenRecord {
    std::int64_t id = 0;
    std::string hash;  // of the token text; the text itself is never stored
    std::string label;
    std::string agent_pattern;      // which agent ids it may register (token_scope.h)
    std::string subdomain_pattern;  // which subdomains its agents may publish
    std::int64_t created = 0;
    bool revoked = false;
};

struct RouteRecord {
    std::string subdomain;
    std::string agent_id;
    std::string instance_name;
    int target_port = 0;
    std::string backend_proto;
};

struct HeartbeatRecord {
    std::string agent_id;
    std::int64_t at = 0;
    bool wg_running = false;
    std::string last_error;
    std::string version;
};

// What a revocation or a removal took away, so that the hub can drop the peers.
struct RemovedAgents {
    std::vector<AgentRecord> agents;
    int routes = 0;
};

// A write the store refuses because of what is already stored (the request itself was well-formed).
class StoreConflict : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A registration with a token that is revoked or is not the one the agent registered with; decided
// inside the registration's transaction, so a revocation or another token's registration in between
// cannot slip through.
class TokenNotAdmitted : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The gateway's state. Every method is one transaction: when it returns, the change is on disk; when it
// throws, nothing of it is. Failures of the storage throw std::runtime_error with a German message.
class GatewayStore {
  public:
    virtual ~GatewayStore() = default;

    virtual std::int64_t add_token(const TokenRecord& token) = 0;
    virtual std::vector<TokenRecord> tokens() = 0;
    // Marks the token revoked and removes its agents with their routes. Nothing when it is unknown.
    virtual std::optional<RemovedAgents> revoke_token(std::int64_t token_id) = 0;

    // Stores the agent's key (a new one replaces the old) and gives it its overlay address: the one it
    // holds, else the lowest free one. Throws StoreConflict when another agent holds the key or no
    // address is free, TokenNotAdmitted when the token is revoked or the agent is another token's.
    virtual AgentRecord register_agent(const std::string& agent_id, const std::string& public_key,
                                       std::int64_t token_id, const std::string& hostname) = 0;
    // False when the agent is unknown.
    virtual bool record_heartbeat(const HeartbeatRecord& heartbeat) = 0;
    virtual std::optional<AgentRecord> agent(const std::string& agent_id) = 0;
    virtual std::optional<AgentRecord> agent_at(const std::string& overlay_ip) = 0;
    virtual std::vector<AgentRecord> agents() = 0;
    virtual std::optional<RemovedAgents> remove_agent(const std::string& agent_id) = 0;

    // Publishes the route: replaces what the agent had under this instance name, or this subdomain
    // under another instance name. Throws StoreConflict when another agent holds the subdomain.
    virtual void put_route(const RouteRecord& route) = 0;
    // Whether the agent had a route under this instance name.
    virtual bool remove_route(const std::string& agent_id, const std::string& instance_name) = 0;
    virtual std::optional<RouteRecord> route(const std::string& subdomain) = 0;
    virtual std::vector<RouteRecord> routes() = 0;
};
