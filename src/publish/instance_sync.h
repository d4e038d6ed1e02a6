#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

#include "publish/proxy_log.h"
#include "publish/proxy_reachability.h"
#include "settings/settings_records.h"

class HttpClient;
class ToolRunner;
class TunnelService;

// What a publishing thread takes from the GUI thread when it starts, and works with alone.
struct PublishSnapshot {
    QString agent_id;  // trimmed; empty while the agent is not registered
    QString agent_token;
    QString vpn_wg_ip;  // "-" until one has been learned
};

// The way to the proxy API. The services are shared with the threads that use them, so a thread that
// outlives the window still has them.
struct ProxyChannel {
    ProxyTarget target;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<TunnelService> tunnel;
    std::shared_ptr<ToolRunner> runner;
    ProxyLog log;
};

// The three proxy API operations for one instance record and the synchronisation built from them. Runs
// on a publishing thread; every failure is a PublishError with the German message.
class InstanceSync {
  public:
    InstanceSync(ProxyChannel channel, PublishSnapshot snapshot);

    // Brings the proxy server in line with inst and returns it with the updated proxy_url.
    Instance sync_instance_proxy(Instance inst) const;
    // The check request for a record with a subdomain; requires a registered agent.
    nlohmann::ordered_json check_instance_proxy(const Instance& inst) const;
    // The unregister request; an answer without ok fails with its error.
    nlohmann::ordered_json unregister_instance_proxy(const Instance& inst) const;

  private:
    nlohmann::ordered_json post(const char* path, const nlohmann::ordered_json& payload) const;

    ProxyChannel channel_;
    PublishSnapshot snapshot_;
};
