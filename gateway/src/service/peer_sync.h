#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "hub/wireguard_hub.h"
#include "store/gateway_store.h"

// Keeps the hub's peers in line with the stored agents. The store is the truth: the operator's commands
// change it from another process, and the service follows those changes by comparing what it applied
// with what is stored. Safe from several threads; hub failures pass through as std::runtime_error, and
// what did not reach the hub is tried again by the next follow.
class PeerSync {
  public:
    explicit PeerSync(WireGuardHub& hub) : hub_(hub) {}

    // After the hub came up: its peers become exactly the stored agents.
    void restore(const std::vector<AgentRecord>& agents);
    // One agent registered or changed its key.
    void put(const AgentRecord& agent);
    // The peers of agents that are gone are removed, new or changed ones added.
    void follow(const std::vector<AgentRecord>& agents);

  private:
    void put_locked(const std::string& agent_id, const HubPeer& peer);

    WireGuardHub& hub_;
    std::mutex mutex_;
    std::map<std::string, HubPeer> applied_;  // by agent id
};
