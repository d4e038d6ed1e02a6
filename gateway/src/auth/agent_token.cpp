/*
 * Makes agent tokens, hashes them and finds the stored record for a presented one. The lookup
 * hashes the presented text the same way as the stored hashes, so changing the hash would leave
 * existing tokens unmatched.
 */
#include "auth/agent_token.h"

#include <sodium.h>

#include <stdexcept>

namespace {

void require_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("Die Kryptobibliothek libsodium konnte nicht gestartet werden.");
    }
}

}  // namespace

std::string generate_agent_token() {
    require_sodium();
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    // The length includes the closing zero: 32 bytes give 43 characters without padding, so 44 in
    // all.
    char text[sodium_base64_ENCODED_LEN(sizeof secret, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, secret, sizeof secret, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(secret, sizeof secret);
    return std::string("vgw_") + text;
}

std::string agent_token_hash(const std::string& token) {
    require_sodium();
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    // Raw bytes, not text: a zero byte may occur, so the length is passed explicitly.
    return std::string(reinterpret_cast<const char*>(hash), sizeof hash);
}

std::optional<TokenRecord> find_agent_token(const std::vector<TokenRecord>& tokens,
                                            const std::string& presented) {
    const std::string hash = agent_token_hash(presented);
    std::optional<TokenRecord> match;
    for (const TokenRecord& token : tokens) {
        // The sizes are compared first because sodium_memcmp reads hash.size() bytes from both
        // sides.
        const bool same = token.hash.size() == hash.size() &&
                          sodium_memcmp(token.hash.data(), hash.data(), hash.size()) == 0;
        if (same && !token.revoked) {
            match = token;
        }
    }
    return match;
}
