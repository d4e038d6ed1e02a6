/*
 * Matches a presented token to a stored one and then to an agent. authenticate comes first and
 * clears no failures; only require_agent does, once the token also fits the agent id.
 */
#include "auth/token_check.h"

#include "api/api_exchange.h"
#include "auth/agent_token.h"
#include "auth/token_scope.h"

void TokenCheck::refuse_token(const std::string& remote_addr) {
    ApiAnswer answer = error_answer(401, TOKEN_REFUSED);
    answer.hold_back = throttle_.record_failure(remote_addr);
    throw ApiRefusal{std::move(answer)};
}

TokenRecord TokenCheck::authenticate(const std::string& presented, const std::string& remote_addr) {
    if (presented.empty()) {
        refuse_token(remote_addr);
    }
    std::optional<TokenRecord> token = find_agent_token(store_.tokens(), presented);
    if (!token) {
        refuse_token(remote_addr);
    }
    return std::move(*token);
}

void TokenCheck::require_agent(const TokenRecord& token, const std::string& agent_id,
                               const AgentRecord* stored, const std::string& remote_addr) {
    // A null stored means the agent is new, so the patterns alone decide.
    if (!scope_admits(token.agent_pattern, agent_id) || (stored != nullptr && stored->token_id != token.id)) {
        refuse_token(remote_addr);
    }
    throttle_.record_success(remote_addr);
}
