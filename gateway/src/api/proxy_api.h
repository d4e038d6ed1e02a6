#pragma once

#include <string>

#include "api/api_exchange.h"
#include "auth/token_check.h"
#include "config/gateway_config.h"
#include "store/gateway_store.h"

inline const std::string PROXY_CHECK_PATH = "/api/agent/proxy/check";
inline const std::string PROXY_REGISTER_PATH = "/api/agent/proxy/register";
inline const std::string PROXY_UNREGISTER_PATH = "/api/agent/proxy/unregister";

// The proxy API inside the overlay. The agent is the one whose overlay address the request comes from,
// so an agent can only publish and remove its own instances; the token must be the one it registered
// with. A refused request changes nothing.
class ProxyApi {
  public:
    ProxyApi(const GatewayConfig& config, GatewayStore& store, TokenCheck& tokens);

    ApiAnswer handle(const std::string& path, const ApiRequest& request);

  private:
    ApiAnswer check(const AgentRecord& agent, const TokenRecord& token, const nlohmann::ordered_json& body);
    ApiAnswer register_route(const AgentRecord& agent, const TokenRecord& token,
                             const nlohmann::ordered_json& body);
    ApiAnswer unregister_route(const AgentRecord& agent, const nlohmann::ordered_json& body);
    // The request's subdomain, checked against the rules and the token's patterns.
    std::string subdomain_of(const TokenRecord& token, const nlohmann::ordered_json& body) const;
    std::string domain_of(const std::string& subdomain) const;

    const GatewayConfig& config_;
    GatewayStore& store_;
    TokenCheck& tokens_;
};
