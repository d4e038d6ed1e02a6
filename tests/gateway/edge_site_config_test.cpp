/*
 * Checks the two steps from stored records to the Caddyfile. edge_routes() joins each route with
 * its agent, drops what cannot be written and marks the rest online or offline; edge_caddyfile()
 * turns a site and such routes into text. The time is passed in as an argument, so the results do
 * not depend on the machine's clock. The Caddyfile tests search the text for fragments, with exact
 * tabs and line breaks where nesting matters.
 */
#include <gtest/gtest.h>

#include "edge/edge_site_config.h"

namespace {

constexpr std::int64_t NOW = 1'800'000'000;
constexpr int INTERVAL = 30;

AgentRecord agent(const std::string& id, const std::string& ip, std::int64_t last_heartbeat) {
    AgentRecord record;
    record.id = id;
    record.overlay_ip = ip;
    record.last_heartbeat = last_heartbeat;
    return record;
}

// Fills RouteRecord by position, so this list has to follow the order of its fields. The instance
// name is fixed because no test here looks at it.
RouteRecord route(const std::string& subdomain, const std::string& agent_id, int port = 8080,
                  const std::string& proto = "http") {
    return {subdomain, agent_id, "Shop", port, proto};
}

TEST(EdgeRoutes, AnAgentIsOnlineForThreeHeartbeatIntervals) {
    // With an interval of 30 the limit is 90 seconds: a heartbeat at NOW - 90 still counts, one at
    // NOW - 91 does not. A last heartbeat of 0 is far older than that and counts as offline
    // without a special rule.
    const std::vector<AgentRecord> agents = {agent("fresh", "10.66.0.2", NOW - 3 * INTERVAL),
                                             agent("stale", "10.66.0.3", NOW - 3 * INTERVAL - 1),
                                             agent("never", "10.66.0.4", 0)};
    const std::vector<EdgeRoute> routes =
        edge_routes({route("a", "fresh"), route("b", "stale"), route("c", "never")}, agents, NOW, INTERVAL);
    // Offline routes stay in the list, in the order given, and only carry a different flag. The
    // size is asserted because the next lines index the result.
    ASSERT_EQ(routes.size(), 3U);
    EXPECT_TRUE(routes[0].online);
    EXPECT_FALSE(routes[1].online);
    EXPECT_FALSE(routes[2].online);
    // The address comes from the agent record found by agent_id; port and protocol come from the
    // route itself.
    EXPECT_EQ(routes[0].upstream_ip, "10.66.0.2");
    EXPECT_EQ(routes[0].port, 8080);
    EXPECT_EQ(routes[0].proto, "http");
}

// Only what the proxy API itself would have stored reaches the file; anything else (an agent that was
// removed, a database edited by hand) is left out instead of breaking or extending the configuration.
TEST(EdgeRoutes, RoutesThatCannotStandInTheConfigurationAreLeftOut) {
    // Both heartbeats are current, so a route through "bad-ip" can only be dropped for the text of
    // its address, not for its age.
    const std::vector<AgentRecord> agents = {agent("ok", "10.66.0.2", NOW),
                                             agent("bad-ip", "10.66.0.3 {\n", NOW)};
    // Each record except the last has a single defect: an agent missing from the list, a dot, a
    // line break or a capital in the subdomain, a protocol other than http and https, a port on
    // either side of 1 to 65535, or an agent with a broken address.
    const std::vector<RouteRecord> routes = {
        route("gone", "removed-agent"),
        route("shop.evil", "ok"),
        route("shop\n}", "ok"),
        route("Shop", "ok"),
        route("ftp", "ok", 21, "ftp"),
        route("zero", "ok", 0),
        route("far", "ok", 65536),
        route("ip", "bad-ip"),
        route("fine", "ok", 8443, "https"),
    };
    const std::vector<EdgeRoute> kept = edge_routes(routes, agents, NOW, INTERVAL);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept[0].subdomain, "fine");
    EXPECT_EQ(kept[0].proto, "https");
}

// Both paths contain a space, so the output has to quote them to stay correct. Settings not
// assigned here keep their defaults; the ask address with port 8091 further down relies on that.
EdgeSite site(EdgeTls tls) {
    EdgeSite site;
    site.public_domain = "example.org";
    site.settings.tls = tls;
    site.settings.acme_email = "ops@example.org";
    site.admin_socket = "/var/lib/my gateway/caddy/admin.sock";
    site.storage_dir = "/var/lib/my gateway/caddy/data";
    return site;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The block of one site, from its address line to the closing brace at the line's start.
std::string site_block(const std::string& text, const std::string& address) {
    // The leading line break ties the match to the start of a line, so "shop.example.org" is not
    // found inside "myshop.example.org". The result begins with that line break and stops before
    // the closing brace. An address on the very first line of the text would not be found.
    const std::size_t start = text.find("\n" + address + " {\n");
    if (start == std::string::npos) {
        return {};
    }
    return text.substr(start, text.find("\n}\n", start) - start);
}

TEST(EdgeCaddyfile, AnOfflineRouteAnswersThePageWithoutDialling) {
    const std::string text =
        edge_caddyfile(site(EdgeTls::Internal), {{"shop", "10.66.0.2", 8080, "http", false}});
    const std::string block = site_block(text, "shop.example.org");
    // Asserted first, because a missing block is returned as an empty string, and the check that
    // reverse_proxy is absent would then pass for the wrong reason.
    ASSERT_FALSE(block.empty()) << text;
    EXPECT_TRUE(contains(block, "import unreachable_page"));
    EXPECT_FALSE(contains(block, "reverse_proxy"));
    // Searched in the whole text, since the site's block only imports the page and does not
    // contain its wording.
    EXPECT_TRUE(contains(text, "Diese Seite ist gerade nicht erreichbar"));
}

TEST(EdgeCaddyfile, AnOnlineRouteGoesToTheAgentWithItsLimits) {
    EdgeSite edge = site(EdgeTls::Internal);
    edge.settings.max_body_mb = 12;
    edge.settings.dial_timeout_s = 4;
    edge.settings.response_timeout_s = 90;
    const std::string text = edge_caddyfile(
        edge, {{"shop", "10.66.0.2", 8080, "http", true}, {"secure", "10.66.0.3", 8443, "https", true}});
    const std::string shop = site_block(text, "shop.example.org");
    EXPECT_TRUE(contains(shop, "reverse_proxy http://10.66.0.2:8080 {")) << shop;
    EXPECT_TRUE(contains(shop, "max_size 12MB"));
    // The limit appears a second time in bytes: 12 * 1024 * 1024 = 12582912. The backtick after it
    // makes sure that no further digit follows.
    EXPECT_TRUE(contains(shop, "> 12582912`"));
    EXPECT_TRUE(contains(shop, "dial_timeout 4s"));
    EXPECT_TRUE(contains(shop, "response_header_timeout 90s"));
    // Certificate checks are switched off only for the https upstream below; a plain http route
    // must not carry the option.
    EXPECT_FALSE(contains(shop, "tls_insecure_skip_verify"));
    const std::string secure = site_block(text, "secure.example.org");
    EXPECT_TRUE(contains(secure, "reverse_proxy https://10.66.0.3:8443 {")) << secure;
    EXPECT_TRUE(contains(secure, "tls_insecure_skip_verify"));
    // Every other name of the domain comes last, so it never shadows a route.
    EXPECT_GT(text.find("\n*.example.org {"), text.find("\nsecure.example.org {"));
}

TEST(EdgeCaddyfile, TheTlsChoiceDecidesWhereCertificatesComeFrom) {
    // The route list is empty, so nothing found below depends on a route.
    const std::string internal = edge_caddyfile(site(EdgeTls::Internal), {});
    EXPECT_TRUE(contains(internal, "\ttls internal\n"));
    // The line break belongs to the search: a longer word such as on_demand_tls would not match.
    EXPECT_FALSE(contains(internal, "on_demand\n"));
    // site() sets an address for both choices, so its absence here shows that the internal CA
    // leaves it out.
    EXPECT_FALSE(contains(internal, "email"));

    const std::string acme = edge_caddyfile(site(EdgeTls::Acme), {});
    EXPECT_TRUE(contains(acme, "\t\ton_demand\n"));
    EXPECT_TRUE(contains(acme, "ask http://127.0.0.1:8091/caddy-ask"));
    EXPECT_TRUE(contains(acme, "\temail ops@example.org\n"));
    EXPECT_FALSE(contains(acme, "tls internal"));

    for (const std::string& text : {internal, acme}) {
        // "unix/" followed by an absolute path gives the double slash. The quotes keep the path
        // with its space together as one argument.
        EXPECT_TRUE(contains(text, "\tadmin \"unix//var/lib/my gateway/caddy/admin.sock\"\n")) << text;
        EXPECT_TRUE(contains(text, "\tstorage file_system \"/var/lib/my gateway/caddy/data\"\n"));
        EXPECT_TRUE(contains(text, "skip_install_trust"));
    }
}

}  // namespace
