/*
 * Runs the SQLite gateway store against a real database file in a temporary directory of its own
 * for each test. A test opens a store, adds a token and registers agents with that token's id;
 * routes then belong to agents, so the three have to be created in that order. Refused
 * registrations are followed by a look at what is stored. The last three tests are about the file
 * itself: it is closed and reopened, built by hand with an old schema, or marked with a newer
 * schema version.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <QTemporaryDir>

#include "store/sqlite_gateway_store.h"
#include "store/sqlite_schema.h"
#include "store/sqlite_statement.h"

namespace {

const std::string KEY_A = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string KEY_B = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
const std::string KEY_C = "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=";

// Both parse results are dereferenced without a check, so callers must pass a well-formed subnet
// with prefix and a plain gateway address.
AddressPool pool(const std::string& subnet, const std::string& gateway) {
    return {parse_ipv4_cidr(subnet)->net, *parse_ipv4(gateway)};
}

class GatewayStoreTest : public ::testing::Test {
  protected:
    // The temporary directory starts out without the state directory, so the store has to create
    // it on opening.
    std::string path() const { return dir_.path().toStdString() + "/state/gateway.sqlite3"; }
    // Each call uses the same file, which is how a test reopens a database once the earlier store
    // is destroyed.
    std::unique_ptr<SqliteGatewayStore> open(const std::string& subnet = "10.66.0.0/24",
                                             const std::string& gateway = "10.66.0.1") {
        return std::make_unique<SqliteGatewayStore>(path(), pool(subnet, gateway));
    }
    std::int64_t token(SqliteGatewayStore& store, const std::string& hash = "h1") {
        return store.add_token({0, hash, "label", "*", "*", 1, false});
    }

    QTemporaryDir dir_;
};

TEST_F(GatewayStoreTest, AddressesAreStablePerAgentSkipTheGatewayAndAreFreedOnlyWithTheAgent) {
    // The gateway sits in the middle of the range, so it is skipped rather than merely first.
    auto store = open("10.66.0.0/29", "10.66.0.2");
    const std::int64_t id = token(*store);
    EXPECT_EQ(store->register_agent("a", KEY_A, id, "").overlay_ip, "10.66.0.1");
    // The lowest free host address is handed out: .1 went to a and .2 is the gateway's, so b gets
    // .3.
    EXPECT_EQ(store->register_agent("b", KEY_B, id, "").overlay_ip, "10.66.0.3");
    // A new key keeps the agent's address.
    EXPECT_EQ(store->register_agent("a", KEY_C, id, "").overlay_ip, "10.66.0.1");
    EXPECT_EQ(store->agent("a")->public_key, KEY_C);

    ASSERT_TRUE(store->remove_agent("a"));
    // With a removed, .1 is the lowest free address again, while b stays on .3. KEY_A is free for
    // c because a had moved to KEY_C.
    EXPECT_EQ(store->register_agent("c", KEY_A, id, "").overlay_ip, "10.66.0.1");
    EXPECT_EQ(store->agent_at("10.66.0.3")->id, "b");
}

TEST_F(GatewayStoreTest, AFullSubnetAndAKeyHeldByAnotherAgentAreRefusedWithNothingStored) {
    // A /30 has two host addresses; the gateway holds one of them.
    auto store = open("10.66.0.0/30", "10.66.0.1");
    const std::int64_t id = token(*store);
    // This takes the last free address: .0 is the network, .1 the gateway and .3 the broadcast
    // address.
    EXPECT_EQ(store->register_agent("a", KEY_A, id, "").overlay_ip, "10.66.0.2");
    EXPECT_THROW(store->register_agent("b", KEY_B, id, ""), StoreConflict);
    EXPECT_THROW(store->register_agent("c", KEY_A, id, ""), StoreConflict);
    // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it
    // is empty.
    ASSERT_EQ(store->agents().size(), 1u);
    EXPECT_EQ(store->agents()[0].id, "a");
}

// The API checks the token before, but a revocation or another token's registration can come in between;
// the registration's own transaction decides.
TEST_F(GatewayStoreTest, ARegistrationWithARevokedOrForeignTokenChangesNothing) {
    auto store = open();
    const std::int64_t first = token(*store, "h1");
    const std::int64_t second = token(*store, "h2");
    store->register_agent("a", KEY_A, first, "");
    // Agent a came in with the first token, so the second one, though not revoked, may not replace
    // its key.
    EXPECT_THROW(store->register_agent("a", KEY_B, second, ""), TokenNotAdmitted);
    EXPECT_EQ(store->agent("a")->public_key, KEY_A);
    store->revoke_token(second);
    EXPECT_THROW(store->register_agent("b", KEY_B, second, ""), TokenNotAdmitted);
    EXPECT_THROW(store->register_agent("c", KEY_C, 99, ""), TokenNotAdmitted);
    ASSERT_EQ(store->agents().size(), 1u);
}

TEST_F(GatewayStoreTest, RoutesBelongToOneAgentAndFollowRenamesAndNewSubdomains) {
    auto store = open();
    const std::int64_t id = token(*store);
    store->register_agent("a", KEY_A, id, "");
    store->register_agent("b", KEY_B, id, "");
    // A route is found by two things: its subdomain, unique over all agents, and the pair of agent
    // and instance name. put_route() replaces the agent's own row that matches either, and throws
    // when the subdomain is another agent's.
    store->put_route({"shop", "a", "Shop", 8080, "http"});
    EXPECT_THROW(store->put_route({"shop", "b", "Other", 8081, "http"}), StoreConflict);
    EXPECT_EQ(store->route("shop")->agent_id, "a");

    // The same instance under a new subdomain gives up the old one.
    store->put_route({"laden", "a", "Shop", 8080, "https"});
    EXPECT_FALSE(store->route("shop"));
    // The same subdomain under a new instance name (a rename) moves it.
    store->put_route({"laden", "a", "Laden", 9090, "http"});
    ASSERT_EQ(store->routes().size(), 1u);
    EXPECT_EQ(store->routes()[0].instance_name, "Laden");
    EXPECT_EQ(store->routes()[0].target_port, 9090);

    // Removal goes by agent and instance name, so b cannot take down a route of a.
    EXPECT_FALSE(store->remove_route("b", "Laden"));
    EXPECT_TRUE(store->remove_route("a", "Laden"));
    EXPECT_TRUE(store->routes().empty());
}

TEST_F(GatewayStoreTest, RevokingATokenRemovesItsAgentsAndTheirRoutesOnly) {
    auto store = open();
    const std::int64_t first = token(*store, "h1");
    const std::int64_t second = token(*store, "h2");
    store->register_agent("a", KEY_A, first, "");
    store->register_agent("b", KEY_B, second, "");
    store->put_route({"one", "a", "I", 8080, "http"});
    store->put_route({"two", "a", "J", 8081, "http"});
    store->put_route({"three", "b", "K", 8082, "http"});

    // The result lists the removed agents with their keys and counts the routes: "one" and "two"
    // go with a, "three" belongs to b and stays.
    const std::optional<RemovedAgents> removed = store->revoke_token(first);
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->agents.size(), 1u);
    EXPECT_EQ(removed->agents[0].public_key, KEY_A);
    EXPECT_EQ(removed->routes, 2);
    EXPECT_TRUE(store->tokens()[0].revoked);
    EXPECT_FALSE(store->tokens()[1].revoked);
    ASSERT_EQ(store->agents().size(), 1u);
    ASSERT_EQ(store->routes().size(), 1u);
    EXPECT_EQ(store->routes()[0].subdomain, "three");
    // An empty optional means that there is no such token.
    EXPECT_FALSE(store->revoke_token(99));
}

TEST_F(GatewayStoreTest, AReopenedStoreHasEverything) {
    {
        // The block ends this store's life, so the one opened below can know these values only
        // from the file.
        auto store = open();
        const std::int64_t id = token(*store);
        store->register_agent("a", KEY_A, id, "host-a");
        store->record_heartbeat({"a", 1234, true, "Fehler\nzweite Zeile", "appserver-2.7.2"});
        store->put_route({"shop", "a", "Shop", 8080, "https"});
    }
    auto store = open();
    const AgentRecord agent = *store->agent("a");
    EXPECT_EQ(agent.overlay_ip, "10.66.0.2");
    EXPECT_EQ(agent.hostname, "host-a");
    EXPECT_EQ(agent.last_heartbeat, 1234);
    EXPECT_TRUE(agent.wg_running);
    EXPECT_EQ(agent.last_error, "Fehler\nzweite Zeile");
    EXPECT_EQ(agent.version, "appserver-2.7.2");
    EXPECT_EQ(store->route("shop")->backend_proto, "https");
    ASSERT_EQ(store->tokens().size(), 1u);
    EXPECT_EQ(store->tokens()[0].hash, "h1");
    EXPECT_FALSE(store->record_heartbeat({"unknown", 1, false, "", ""}));
}

// A database made by the first release (tokens and agents, no routes) is brought up to date with its
// agents kept.
TEST_F(GatewayStoreTest, AnOlderDatabaseIsMigratedAndKeepsItsAgents) {
    // sqlite3_open() creates a missing file but no missing directories.
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    sqlite_exec(db, "CREATE TABLE schema_version (version INTEGER NOT NULL)");
    // The first schema step alone, with version 1 recorded below, gives the state of an old
    // database; the store has to run the remaining steps when it opens.
    sqlite_exec(db, gateway_schema_steps()[0]);
    sqlite_exec(db,
                "INSERT INTO schema_version VALUES (1);"
                "INSERT INTO tokens (id, hash, label, agent_pattern, subdomain_pattern, created) "
                "VALUES (1, 'h', 'alt', '*', '*', 1);"
                "INSERT INTO agents (id, public_key, overlay_ip, token_id) VALUES ('old', '" +
                    KEY_A + "', '10.66.0.9', 1)");
    sqlite3_close(db);

    auto store = open();
    EXPECT_EQ(store->agent("old")->overlay_ip, "10.66.0.9");
    // Succeeds only if the migration has added the table for routes.
    store->put_route({"shop", "old", "Shop", 8080, "http"});
    EXPECT_EQ(store->routes().size(), 1u);
    // The next agent does not get the old one's address.
    EXPECT_EQ(store->register_agent("new", KEY_B, 1, "").overlay_ip, "10.66.0.2");
}

TEST_F(GatewayStoreTest, ADatabaseOfANewerProgramIsRefusedUnchanged) {
    // Opening once creates the file with the current schema, and the reset closes it before the
    // plain connection writes to it.
    open().reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    sqlite_exec(db, "INSERT INTO schema_version VALUES (99)");
    sqlite3_close(db);
    try {
        open();
        // FAIL() returns from the test and by default throws nothing, so the catch below sees just
        // the store's own error.
        FAIL() << "a newer schema was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Schema-Version 99"), std::string::npos) << error.what();
    }
}

}  // namespace
