#pragma once

#include <sqlite3.h>

#include <mutex>

#include "config/ipv4_net.h"
#include "store/gateway_store.h"

// Where agents' addresses come from: the overlay's host addresses without the gateway's own.
struct AddressPool {
    Ipv4Net overlay;
    std::uint32_t gateway_address = 0;
};

// The store in one SQLite file: WAL, every commit synced to disk before it returns (a kill at any moment
// keeps what was confirmed), one connection that this process writes through one at a time, and the
// schema migrated when it opens. Other processes (the operator's commands) may open the same file; SQLite
// serialises their writes, and a writer waits up to ten seconds for another.
class SqliteGatewayStore : public GatewayStore {
  public:
    // Creates the file (and its folder, owner-only) when missing. Throws std::runtime_error in German.
    SqliteGatewayStore(const std::string& path, AddressPool pool);
    ~SqliteGatewayStore() override;
    SqliteGatewayStore(const SqliteGatewayStore&) = delete;
    SqliteGatewayStore& operator=(const SqliteGatewayStore&) = delete;

    std::int64_t add_token(const TokenRecord& token) override;
    std::vector<TokenRecord> tokens() override;
    std::optional<RemovedAgents> revoke_token(std::int64_t token_id) override;

    AgentRecord register_agent(const std::string& agent_id, const std::string& public_key,
                               std::int64_t token_id, const std::string& hostname) override;
    bool record_heartbeat(const HeartbeatRecord& heartbeat) override;
    std::optional<AgentRecord> agent(const std::string& agent_id) override;
    std::optional<AgentRecord> agent_at(const std::string& overlay_ip) override;
    std::vector<AgentRecord> agents() override;
    std::optional<RemovedAgents> remove_agent(const std::string& agent_id) override;

    void put_route(const RouteRecord& route) override;
    bool remove_route(const std::string& agent_id, const std::string& instance_name) override;
    std::optional<RouteRecord> route(const std::string& subdomain) override;
    std::vector<RouteRecord> routes() override;

  private:
    std::optional<AgentRecord> agent_where(const char* column, const std::string& value);
    std::string free_address();
    template <typename Value>
    RemovedAgents remove_agents_of(const char* column, const Value& value);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    AddressPool pool_;
};
