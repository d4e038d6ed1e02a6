#pragma once

#include <chrono>
#include <string>

#include "auth/failure_throttle.h"
#include "store/gateway_store.h"

// The one answer to every token that does not fit, whatever was wrong: unknown, revoked, not made for
// this agent id, or not the one the agent registered with.
inline const std::string TOKEN_REFUSED =
    "Zugriff verweigert: Das Agent-Token ist ungültig oder für diesen Agenten nicht freigegeben.";

// Decides whether a request's token may act, and counts the refusals per address.
class TokenCheck {
  public:
    TokenCheck(GatewayStore& store, FailureThrottle& throttle) : store_(store), throttle_(throttle) {}

    // The token the request carries. Throws ApiRefusal 401 (held back by the throttle's delay).
    TokenRecord authenticate(const std::string& presented, const std::string& remote_addr);
    // Refuses (401, counted) unless the token may act for this agent id and, when the agent is stored,
    // is the token it registered with. Clears the address's refusals when it may.
    void require_agent(const TokenRecord& token, const std::string& agent_id, const AgentRecord* stored,
                       const std::string& remote_addr);

    // The refusal of a token that does not fit (401, counted, held back).
    [[noreturn]] void refuse_token(const std::string& remote_addr);

  private:
    GatewayStore& store_;
    FailureThrottle& throttle_;
};
