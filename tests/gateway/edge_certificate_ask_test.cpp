#include <gtest/gtest.h>

#include "edge/certificate_ask.h"
#include "gateway/gateway_test_setup.h"

namespace {

// Caddy asks before it requests a certificate from the CA; a yes for any other name would let a visitor
// spend the gateway's CA quota on names it does not serve.
TEST(CertificateWanted, OnlyARegisteredSubdomainOfThePublicDomainGetsOne) {
    GatewayUnderTest gateway;
    TokenRecord token;
    token.hash = "h";
    const std::int64_t token_id = gateway.store->add_token(token);
    gateway.store->register_agent("agent-1", KEY_A, token_id, "host");
    gateway.store->put_route({"shop-one", "agent-1", "Shop", 8080, "http"});

    const std::vector<std::pair<std::string, bool>> cases = {
        {"shop-one.example.org", true},
        {"shop-two.example.org", false},    // nobody registered it
        {"a.shop-one.example.org", false},  // a deeper name
        {"shop-one.example.org.evil.net", false},
        {"shop-one.other.org", false},
        {"shop-oneexample.org", false},
        {"example.org", false},
        {".example.org", false},
        {"SHOP-ONE.example.org", false},  // Caddy asks in lower case; anything else is not a stored name
        {"", false},
    };
    for (const auto& [name, wanted] : cases) {
        EXPECT_EQ(certificate_wanted(*gateway.store, "example.org", name), wanted) << name;
    }

    gateway.store->remove_route("agent-1", "Shop");
    EXPECT_FALSE(certificate_wanted(*gateway.store, "example.org", "shop-one.example.org"));
}

}  // namespace
