/*
 * Turns the stored agents into hub changes by comparing them with applied_, the peers the hub has
 * accepted so far. An entry is changed only after its hub call has returned, so a failed call is
 * repeated by the next follow. The mutex is held across the hub calls, which keeps the map and the
 * hub in the same order of changes.
 */
#include "service/peer_sync.h"

#include <set>

namespace {

HubPeer peer_of(const AgentRecord& agent) {
    return {agent.public_key, agent.overlay_ip};
}

}  // namespace

void PeerSync::restore(const std::vector<AgentRecord>& agents) {
    const std::lock_guard lock(mutex_);
    std::vector<HubPeer> peers;
    std::map<std::string, HubPeer> applied;
    for (const AgentRecord& agent : agents) {
        peers.push_back(peer_of(agent));
        applied[agent.id] = peer_of(agent);
    }
    hub_.set_peers(peers);
    applied_ = std::move(applied);
}

void PeerSync::put_locked(const std::string& agent_id, const HubPeer& peer) {
    const auto found = applied_.find(agent_id);
    if (found != applied_.end()) {
        if (found->second.public_key == peer.public_key && found->second.overlay_ip == peer.overlay_ip) {
            return;
        }
        // The hub knows peers by key, so adding a new key alone would leave the old one in place.
        // If add_peer then fails, the entry is already gone and the next follow just adds it.
        hub_.remove_peer(found->second.public_key);
        applied_.erase(found);
    }
    hub_.add_peer(peer);
    applied_[agent_id] = peer;
}

void PeerSync::put(const AgentRecord& agent) {
    const std::lock_guard lock(mutex_);
    put_locked(agent.id, peer_of(agent));
}

void PeerSync::follow(const std::vector<AgentRecord>& agents) {
    const std::lock_guard lock(mutex_);
    std::set<std::string> stored;
    for (const AgentRecord& agent : agents) {
        stored.insert(agent.id);
    }
    // Departed agents go first, since a new one may already have been given the address of one of
    // them.
    for (auto it = applied_.begin(); it != applied_.end();) {
        if (stored.contains(it->first)) {
            ++it;
            continue;
        }
        hub_.remove_peer(it->second.public_key);
        it = applied_.erase(it);
    }
    for (const AgentRecord& agent : agents) {
        put_locked(agent.id, peer_of(agent));
    }
}
