#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/gateway_config.h"
#include "edge/caddy_child.h"
#include "edge/certificate_ask.h"
#include "edge/edge_site_config.h"
#include "store/gateway_store.h"

class ToolRunner;

// The public web server: a Caddy of the gateway's own that serves every stored route. A thread compares
// what the store asks for with what Caddy serves every FOLLOW_INTERVAL (routes, and whether each agent is
// online); a change is written as a new Caddyfile, validated and reloaded, so a register or unregister
// reaches the visitors well within a second without a restart. When Caddy ends, the thread starts it
// again from the store. Caddy's admin endpoint is a socket in the state folder, so nothing but this
// thread changes what Caddy serves. Stops Caddy with the object.
class EdgeServer {
  public:
    static constexpr std::chrono::milliseconds FOLLOW_INTERVAL{250};
    using Clock = std::function<std::int64_t()>;  // seconds since the epoch

    // Checks the program and the first configuration and binds the certificate ask; throws
    // std::runtime_error in German when one of them fails. Caddy itself starts on the thread.
    EdgeServer(const GatewayConfig& config, GatewayStore& store, std::unique_ptr<ToolRunner> runner,
               Clock now);
    ~EdgeServer();
    EdgeServer(const EdgeServer&) = delete;
    EdgeServer& operator=(const EdgeServer&) = delete;

    std::string caddyfile_path() const { return dir_ + "/Caddyfile"; }

  private:
    void follow();
    void follow_once();
    std::string wanted_text();
    // Writes the text as the live Caddyfile once Caddy accepts it; else returns Caddy's complaint.
    std::string install(const std::string& text);
    std::string run_caddy(std::vector<std::string> arguments, const std::string& what);
    void start_caddy();
    void report(const std::string& problem);

    GatewayConfig config_;
    GatewayStore& store_;
    std::unique_ptr<ToolRunner> runner_;
    Clock now_;
    std::string dir_;
    EdgeSite site_;
    CertificateAsk ask_;

    // Only the follower thread touches these.
    CaddyChild caddy_;
    std::string served_;   // the text Caddy serves
    std::string refused_;  // the last text Caddy's validation refused, not tried again
    std::chrono::steady_clock::time_point next_start_{};
    std::string last_problem_;

    std::mutex mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    std::thread follower_;
};
