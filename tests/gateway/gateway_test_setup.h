/*
 * Wires the gateway's store, token check and two API handlers around one configuration, so that a
 * test can post JSON to the handlers directly and then inspect the store and the hub. add_token()
 * gives the text that register_agent() and the post helpers take as their token. reopen() swaps
 * the store and what is built on it, while hub, peers, throttle and both clocks live on unchanged.
 */
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "api/controller_api.h"
#include "api/proxy_api.h"
#include "auth/agent_token.h"
#include "gateway/recording_hub.h"
#include "store/sqlite_gateway_store.h"

// A gateway as the service composes it, on a temporary database, with a recording hub and a clock the
// test sets; the handlers are driven without HTTP.
struct GatewayUnderTest {
    // The order of declaration matters: members are destroyed from the bottom up, so the handlers
    // and the token check go before the store, hub and directory they work on.
    QTemporaryDir dir;
    GatewayConfig config;
    std::unique_ptr<SqliteGatewayStore> store;
    RecordingHub hub;
    PeerSync peers{hub};
    std::chrono::steady_clock::time_point throttle_now{};
    // The lambdas here and in reopen() capture this, so the object must not be moved once built.
    // Time stands still until a test changes throttle_now or now.
    FailureThrottle throttle{[this] { return throttle_now; }};
    std::unique_ptr<TokenCheck> tokens;
    std::unique_ptr<ControllerApi> controller;
    std::unique_ptr<ProxyApi> proxy;
    std::int64_t now = 1'800'000'000;

    GatewayUnderTest() {
        config.overlay = parse_ipv4_cidr("10.66.0.0/24")->net;
        config.gateway_address = *parse_ipv4("10.66.0.1");
        config.public_endpoint = "vpn.example.org:51820";
        config.public_domain = "example.org";
        config.hub.state_dir = dir.path().toStdString();
        reopen();
    }

    // A new store on the same file, as after a restart.
    void reopen() {
        // The handlers and the token check are built on the store, so they go first. The store
        // needs its explicit reset because a plain assignment would open the file a second time
        // before the old store closed it.
        proxy.reset();
        controller.reset();
        tokens.reset();
        store.reset();
        store = std::make_unique<SqliteGatewayStore>(config.database_path(),
                                                     AddressPool{config.overlay, config.gateway_address});
        tokens = std::make_unique<TokenCheck>(*store, throttle);
        controller = std::make_unique<ControllerApi>(config, *store, *tokens, peers, hub.public_key(),
                                                     [this] { return now; });
        proxy = std::make_unique<ProxyApi>(config, *store, *tokens);
    }

    // A stored token's text.
    std::string add_token(const std::string& agents = "*", const std::string& subdomains = "*") {
        // Only the hash is stored, so the secret can be had from the return value alone.
        const std::string secret = generate_agent_token();
        TokenRecord token;
        token.hash = agent_token_hash(secret);
        token.label = "test";
        token.agent_pattern = agents;
        token.subdomain_pattern = subdomains;
        store->add_token(token);
        return secret;
    }

    ApiAnswer post_controller(const std::string& path, const nlohmann::ordered_json& body,
                              const std::string& token, const std::string& from = "192.0.2.10") {
        return controller->handle(path, {token, "application/json", body.dump(), from});
    }

    ApiAnswer post_proxy(const std::string& path, const nlohmann::ordered_json& body,
                         const std::string& token, const std::string& from) {
        return proxy->handle(path, {token, "application/json", body.dump(), from});
    }

    // Registers an agent and returns its overlay address.
    std::string register_agent(const std::string& agent_id, const std::string& key,
                               const std::string& token) {
        // The empty array is spelled out because empty braces would become a JSON null.
        const ApiAnswer answer = post_controller(REGISTER_PATH,
                                                 {{"agent_id", agent_id},
                                                  {"hostname", "host"},
                                                  {"public_key", key},
                                                  {"lan_networks", nlohmann::ordered_json::array()}},
                                                 token);
        // A failed EXPECT does not stop here, and an answer object without wg_ip gives an empty
        // string.
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        return answer.body.value("wg_ip", std::string());
    }
};

// Valid WireGuard public keys (Base64 of 32 bytes).
inline const std::string KEY_A = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
inline const std::string KEY_B = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
inline const std::string KEY_C = "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=";
