#pragma once

#include <string>
#include <vector>

// One agent as the hub's interface knows it: its public key and its overlay address (no prefix).
struct HubPeer {
    std::string public_key;
    std::string overlay_ip;
};

// The gateway's own WireGuard interface. The API side tells it which agents exist; how the interface is
// made (kernel WireGuard or the userspace daemon) stays behind this. Failures throw std::runtime_error
// with a complete German message.
class WireGuardHub {
  public:
    virtual ~WireGuardHub() = default;

    // Creates or adopts the interface with the gateway's key, address and listen port.
    virtual void bring_up() = 0;
    // Makes the interface's peers exactly these (after a restart, from the store).
    virtual void set_peers(const std::vector<HubPeer>& peers) = 0;
    virtual void add_peer(const HubPeer& peer) = 0;
    virtual void remove_peer(const std::string& public_key) = 0;
    // The gateway's public key as agents put it into their tunnel file.
    virtual std::string public_key() const = 0;
};
