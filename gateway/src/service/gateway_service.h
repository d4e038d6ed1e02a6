#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "api/api_server.h"
#include "api/controller_api.h"
#include "api/proxy_api.h"
#include "auth/failure_throttle.h"
#include "auth/token_check.h"
#include "config/gateway_config.h"
#include "edge/edge_server.h"
#include "hub/wireguard_hub.h"
#include "service/peer_sync.h"
#include "store/sqlite_gateway_store.h"

using HubFactory = std::function<std::unique_ptr<WireGuardHub>(const HubSettings&)>;

// The running gateway: the store, the hub with the stored agents as its peers, the controller API and,
// on the hub's overlay address, the proxy API. A thread follows the store every few seconds, so agents
// that the operator's commands removed lose their peers. Stops with the object.
class GatewayService {
  public:
    static constexpr std::chrono::seconds FOLLOW_INTERVAL{2};

    // Opens the store, brings the hub up, restores its peers and starts both APIs. Throws
    // std::runtime_error in German for the first step that fails.
    GatewayService(const GatewayConfig& config, const HubFactory& make_hub);
    ~GatewayService();
    GatewayService(const GatewayService&) = delete;
    GatewayService& operator=(const GatewayService&) = delete;

  private:
    void follow_store();

    GatewayConfig config_;
    SqliteGatewayStore store_;
    std::unique_ptr<WireGuardHub> hub_;
    PeerSync peers_;
    FailureThrottle throttle_;
    TokenCheck tokens_;
    std::unique_ptr<ControllerApi> controller_;
    std::unique_ptr<ProxyApi> proxy_;
    std::unique_ptr<ApiServer> controller_server_;
    std::unique_ptr<ApiServer> proxy_server_;

    std::mutex mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    std::thread follower_;

    // The public web server (edge/); destroyed first, while the store it reads still exists.
    std::unique_ptr<EdgeServer> edge_;
};
