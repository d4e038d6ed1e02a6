/*
 * Starts the gateway in order of dependency and keeps its peers in step with the store. The
 * constructor brings up the hub, restores the stored agents as peers, builds the APIs and their
 * servers, and starts the follower thread last. That thread reads the agents again after each
 * interval and hands them to PeerSync. The mutex guards just the stop flag, which the destructor
 * sets before it joins the thread.
 */
#include "service/gateway_service.h"

#include <chrono>
#include <iostream>

#include "platform/tool_runner.h"

namespace {

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

AddressPool pool_of(const GatewayConfig& config) {
    return {config.overlay, config.gateway_address};
}

}  // namespace

// Later members use config_, the lasting copy, not the parameter. peers_ refers to the hub, so
// hub_ must stay declared before it.
GatewayService::GatewayService(const GatewayConfig& config, const HubFactory& make_hub)
    : config_(config),
      store_(config_.database_path(), pool_of(config_)),
      hub_(make_hub(config_.hub)),
      peers_(*hub_),
      tokens_(store_, throttle_) {
    hub_->bring_up();
    const std::vector<AgentRecord> agents = store_.agents();
    peers_.restore(agents);
    std::cerr << "veltrane-gateway: WireGuard-Schnittstelle " << config_.hub.interface_name << " bereit, "
              << agents.size() << " Agenten als Peers eingetragen" << std::endl;
    // The public addresses follow the routes; with tls = off the operator's own web server does that.
    // Made before the APIs and the follower start: a failure here must leave no running thread behind.
    if (config_.edge.tls != EdgeTls::Off) {
        edge_ =
            std::make_unique<EdgeServer>(config_, store_, std::make_unique<ProcessToolRunner>(), seconds_now);
    }
    controller_ =
        std::make_unique<ControllerApi>(config_, store_, tokens_, peers_, hub_->public_key(), seconds_now);
    proxy_ = std::make_unique<ProxyApi>(config_, store_, tokens_);
    controller_server_ =
        std::make_unique<ApiServer>("Controller-API", config_.controller_listen,
                                    [this](const std::string& path, const ApiRequest& request) {
                                        return controller_->handle(path, request);
                                    });
    proxy_server_ = std::make_unique<ApiServer>(
        "Proxy-API", config_.proxy_api_listen,
        [this](const std::string& path, const ApiRequest& request) { return proxy_->handle(path, request); });
    follower_ = std::thread([this] { follow_store(); });
}

GatewayService::~GatewayService() {
    {
        // Setting the flag under the mutex keeps it from falling between the follower's check and
        // its wait, where the wake-up would be lost.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    if (follower_.joinable()) {
        follower_.join();
    }
}

void GatewayService::follow_store() {
    std::unique_lock lock(mutex_);
    // False means the interval passed and another round is due; true means stop.
    while (!stop_signal_.wait_for(lock, FOLLOW_INTERVAL, [this] { return stopping_; })) {
        // Released during the round, so the destructor can set the flag while wg runs; it then
        // waits for that round to end.
        lock.unlock();
        // An exception that left the thread would end the program; caught here, the next round
        // tries again.
        try {
            peers_.follow(store_.agents());
        } catch (const std::exception& failure) {
            std::cerr << "veltrane-gateway: Abgleich der WireGuard-Peers fehlgeschlagen: " << failure.what()
                      << std::endl;
        }
        lock.lock();
    }
}
