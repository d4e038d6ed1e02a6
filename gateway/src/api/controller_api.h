#pragma once

#include <functional>
#include <string>

#include "api/api_exchange.h"
#include "auth/token_check.h"
#include "config/gateway_config.h"
#include "service/peer_sync.h"
#include "store/gateway_store.h"

inline const std::string REGISTER_PATH = "/api/agent/register";
inline const std::string CONFIG_PATH = "/api/agent/config";
inline const std::string HEARTBEAT_PATH = "/api/agent/heartbeat";

// The controller API the managers join with: registration, their tunnel parameters, heartbeats. A refused
// request changes nothing.
class ControllerApi {
  public:
    using Now = std::function<std::int64_t()>;  // seconds since the epoch

    ControllerApi(const GatewayConfig& config, GatewayStore& store, TokenCheck& tokens, PeerSync& peers,
                  std::string server_public_key, Now now);

    // Any path; an unknown one gets 404.
    ApiAnswer handle(const std::string& path, const ApiRequest& request);

  private:
    ApiAnswer register_agent(const ApiRequest& request, const TokenRecord& token,
                             const nlohmann::ordered_json& body);
    ApiAnswer tunnel_config(const ApiRequest& request, const TokenRecord& token,
                            const nlohmann::ordered_json& body);
    ApiAnswer heartbeat(const ApiRequest& request, const TokenRecord& token,
                        const nlohmann::ordered_json& body);
    // The stored agent the token may act for; 401 or 404 otherwise.
    AgentRecord known_agent(const ApiRequest& request, const TokenRecord& token, const std::string& agent_id);

    const GatewayConfig& config_;
    GatewayStore& store_;
    TokenCheck& tokens_;
    PeerSync& peers_;
    std::string server_public_key_;
    Now now_;
};

// The message of a path that no API has.
ApiAnswer unknown_path();
// Runs a handler body and turns a refusal or a failure into its answer; failures are logged to stderr.
ApiAnswer answer_of(const std::function<ApiAnswer()>& handler);
