#pragma once

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hub/wireguard_hub.h"

// A hub that only records its peers (by public key), optionally also into a file, one "key ip" line per
// peer, rewritten after every change; a test reads the file of a gateway running in another process.
class RecordingHub : public WireGuardHub {
  public:
    static constexpr const char* PUBLIC_KEY = "aGVsbG8gZ2F0ZXdheSwgdGhpcyBpcyBteSBrZXkhISE=";

    explicit RecordingHub(std::string file = {}) : file_(std::move(file)) {}

    void bring_up() override {
        const std::lock_guard lock(mutex_);
        ++bring_ups_;
    }
    void set_peers(const std::vector<HubPeer>& peers) override {
        const std::lock_guard lock(mutex_);
        peers_.clear();
        for (const HubPeer& peer : peers) {
            peers_[peer.public_key] = peer.overlay_ip;
        }
        write();
    }
    void add_peer(const HubPeer& peer) override {
        const std::lock_guard lock(mutex_);
        peers_[peer.public_key] = peer.overlay_ip;
        write();
    }
    void remove_peer(const std::string& public_key) override {
        const std::lock_guard lock(mutex_);
        peers_.erase(public_key);
        write();
    }
    std::string public_key() const override { return PUBLIC_KEY; }

    std::map<std::string, std::string> peers() const {
        const std::lock_guard lock(mutex_);
        return peers_;
    }
    int bring_ups() const {
        const std::lock_guard lock(mutex_);
        return bring_ups_;
    }

  private:
    void write() const {
        if (file_.empty()) {
            return;
        }
        const std::string partial = file_ + ".partial";
        {
            std::ofstream out(partial, std::ios::trunc);
            for (const auto& [key, ip] : peers_) {
                out << key << " " << ip << "\n";
            }
        }
        std::rename(partial.c_str(), file_.c_str());
    }

    std::string file_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> peers_;
    int bring_ups_ = 0;
};
