#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/gateway_store.h"

// A new token's text: "vgw_" and 32 random bytes in URL-safe Base64. Shown once; only its hash is kept.
std::string generate_agent_token();

// The hash the store keeps (BLAKE2b, 32 bytes). A token carries 256 random bits, so a fast hash without
// salt cannot be searched backwards.
std::string agent_token_hash(const std::string& token);

// The unrevoked token whose hash matches. Every candidate is compared in constant time, so the answer's
// timing tells nothing about how close a guess came.
std::optional<TokenRecord> find_agent_token(const std::vector<TokenRecord>& tokens,
                                            const std::string& presented);
