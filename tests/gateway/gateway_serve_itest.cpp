/*
 * Drives a served gateway over loopback HTTP with the manager's own client code and checks its
 * answers, its command line and the peers its hub holds. Each test makes its own ServedGateway,
 * adds the tokens it needs, starts it and then talks to it, mostly through ManagerAgent, which
 * pairs one token with one agent id and one source address. Failed calls arrive as exceptions,
 * which the two refusal helpers turn into text to compare. Two tests kill the process and start it
 * again on the same ServedGateway, so what they find afterwards must have been stored before the
 * kill.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "gateway/served_gateway.h"
#include "gateway/source_bound_http_client.h"
#include "platform/app_error.h"
#include "platform/http_client.h"
#include "publish/proxy_api_client.h"
#include "publish/proxy_log.h"
#include "publish/publish_error.h"
#include "vpn/controller_client.h"

namespace {

using nlohmann::ordered_json;

// A fresh WireGuard public key's form (Base64 of 32 random bytes).
std::string random_key() {
    // 32 bytes become 44 Base64 characters, the last one a '=' of padding. ENCODED_LEN counts the
    // terminating zero as well, so text has 45 bytes and can be returned as a C string. The
    // hostile keys further down are cut to fit this length.
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

// The manager's side of one agent: its controller calls as the VPN workflow makes them and its proxy
// API calls, sent from the agent's own overlay address.
class ManagerAgent {
  public:
    // The parameter agent_id is moved from in the initializer list, so the body has to read
    // agent_id_ instead. The token is kept in settings_ alone, and both APIs take it from there.
    ManagerAgent(const ServedGateway& gateway, QString agent_id, QString token, const QString& overlay_source)
        : agent_id_(std::move(agent_id)),
          proxy_http_(overlay_source),
          log_(logs_.filePath(QStringLiteral("proxy-api.log"))),
          proxy_(proxy_http_, log_, gateway.proxy_api_url()) {
        settings_.enabled = true;
        settings_.controller_url = gateway.controller_url();
        settings_.agent_token = std::move(token);
        settings_.agent_id = agent_id_;
    }

    // The agent id in the payload is the caller's and is not checked against agent_id_, which lets
    // a test register many ids through one ManagerAgent. A refusal or a lost connection leaves
    // here as an AppError.
    ordered_json controller(const char* path, ordered_json payload) {
        return vpn_api_post(controller_http_, settings_, QString::fromLatin1(path), payload);
    }
    // May be called again with the same key: the restart test does so and expects the address of
    // the first registration.
    ordered_json register_key(const std::string& public_key) {
        return controller("/api/agent/register", {{"agent_id", agent_id_.toStdString()},
                                                  {"hostname", "Test-PC"},
                                                  {"public_key", public_key},
                                                  {"lan_networks", ordered_json::array()}});
    }
    ordered_json heartbeat() {
        return controller("/api/agent/heartbeat", {{"agent_id", agent_id_.toStdString()},
                                                   {"wg_running", true},
                                                   {"routes", ordered_json::array()},
                                                   {"error", ""},
                                                   {"agent_version", "appserver-2.7.2"}});
    }
    // Leaves from the overlay address given to the constructor, unlike controller(), whose client
    // is bound to none. An answer of 409 is returned with its status in "_http_status", while
    // other refusals throw PublishError.
    ordered_json proxy(const char* path, ordered_json payload) {
        return proxy_.proxy_api_post(QString::fromLatin1(path), payload, settings_.agent_token);
    }
    // Builds the payload the path needs: check sends agent, instance and subdomain, register adds
    // the port and protocol of the target, and unregister names just agent and instance, so its
    // subdomain argument is ignored.
    ordered_json publish(const char* path, const std::string& instance, const std::string& subdomain) {
        ordered_json payload = {{"agent_id", agent_id_.toStdString()}, {"instance_name", instance}};
        // Converted to std::string because comparing two const char* would compare addresses and
        // not text.
        if (std::string(path) != "/api/agent/proxy/unregister") {
            payload["subdomain"] = subdomain;
        }
        if (std::string(path) == "/api/agent/proxy/register") {
            payload["target_port"] = 8080;
            payload["backend_proto"] = "http";
        }
        return proxy(path, payload);
    }

  private:
    QString agent_id_;
    VpnSettings settings_;
    CurlHttpClient controller_http_;
    SourceBoundHttpClient proxy_http_;
    // Members are built in the order they are declared. The folder must exist before log_ takes a
    // path in it, and proxy_ comes last because it is given proxy_http_ and log_. Destruction runs
    // the other way, so the folder goes after the log that lies in it.
    QTemporaryDir logs_;
    ProxyLog log_;
    ProxyApiClient proxy_;
};

// The message a controller call failed with.
QString controller_refusal(ManagerAgent& agent, const char* path, const ordered_json& payload) {
    try {
        agent.controller(path, payload);
    } catch (const AppError& error) {
        return error.message();
    }
    // Empty means the call was accepted. Callers look for a status text such as "Controller HTTP
    // 400", so a request that wrongly succeeds fails their check.
    return {};
}

// The same for the proxy API. A 409 does not throw, so it yields an empty text here; conflicts
// have to be read from the answer itself.
QString proxy_refusal(ManagerAgent& agent, const char* path, const ordered_json& payload) {
    try {
        agent.proxy(path, payload);
    } catch (const PublishError& error) {
        return error.message();
    }
    return {};
}

TEST(GatewayServe, ManagersJoinPublishAndAKillAndRestartKeepsEveryPeerAndRoute) {
    // Must come before random_key() draws its bytes. It returns 0 the first time and 1 when an
    // earlier test in this process has already initialised the library, so only a negative value
    // is a failure.
    ASSERT_GE(sodium_init(), 0);
    ServedGateway gateway;
    // The order of the two calls matters: b's token is the second one made and is revoked as ID 2
    // below. a's token carries a pattern for agent ids that appserver-a-1 fits.
    const QString token_a = gateway.add_token({QStringLiteral("--agents"), QStringLiteral("appserver-a-*")});
    const QString token_b = gateway.add_token();
    gateway.start();

    ManagerAgent a(gateway, QStringLiteral("appserver-a-1"), token_a, QStringLiteral("127.0.0.1"));
    ManagerAgent b(gateway, QStringLiteral("appserver-b-1"), token_b, QStringLiteral("127.0.0.2"));
    const std::string key_a = random_key();
    const std::string key_b = random_key();
    EXPECT_EQ(a.register_key(key_a)["wg_ip"], "127.0.0.1");
    EXPECT_EQ(b.register_key(key_b)["wg_ip"], "127.0.0.2");
    const ordered_json config = a.controller("/api/agent/config", {{"agent_id", "appserver-a-1"}});
    // Stops the test here, since indexing into a "wg" that is no object would throw in the lines
    // below.
    ASSERT_TRUE(config["wg"].is_object()) << config.dump();
    EXPECT_EQ(config["wg"]["address"], "127.0.0.1/16");
    EXPECT_EQ(config["wg"]["endpoint"], "vpn.example.org:51820");
    EXPECT_EQ(config["wg"]["allowed_ips"], "127.0.0.0/16");
    EXPECT_EQ(config["wg"]["persistent_keepalive"], 25);
    EXPECT_EQ(a.heartbeat()["ok"], true);
    const std::map<QString, QString> both = {{QString::fromStdString(key_a), QStringLiteral("127.0.0.1")},
                                             {QString::fromStdString(key_b), QStringLiteral("127.0.0.2")}};
    EXPECT_EQ(gateway.peers(), both);

    const ordered_json check = a.publish("/api/agent/proxy/check", "Shop", "shop");
    EXPECT_EQ(check["available"], true);
    EXPECT_EQ(check["domain"], "shop.example.org");
    const ordered_json published = a.publish("/api/agent/proxy/register", "Shop", "shop");
    EXPECT_EQ(published["ok"], true);
    EXPECT_EQ(published["url"], "https://shop.example.org");
    // The check only reports that the name is taken; the register after it shows that the gateway
    // also holds to this when a manager goes straight to registering.
    EXPECT_EQ(b.publish("/api/agent/proxy/check", "Laden", "shop")["available"], false);
    const ordered_json taken = b.publish("/api/agent/proxy/register", "Laden", "shop");
    EXPECT_EQ(taken["_http_status"], 409);
    EXPECT_EQ(taken["domain"], "shop.example.org");
    EXPECT_EQ(b.publish("/api/agent/proxy/register", "Laden", "laden")["ok"], true);

    gateway.kill_hard();
    // The restarted hub gets its peers from the store alone.
    QFile::remove(gateway.state_dir() + QStringLiteral("/recorded-peers"));
    gateway.start();
    EXPECT_EQ(gateway.peers(), both);
    EXPECT_EQ(a.register_key(key_a)["wg_ip"], "127.0.0.1");
    // The conflict must outlast the restart too: shop still belongs to a, although a has not
    // published again since the kill.
    EXPECT_EQ(b.publish("/api/agent/proxy/register", "Laden", "shop")["_http_status"], 409);
    const ServedGateway::Run routes = gateway.command({QStringLiteral("routes")});
    EXPECT_TRUE(
        routes.out.contains(QStringLiteral("shop.example.org  http://127.0.0.1:8080  appserver-a-1  Shop")))
        << routes.out.toStdString();
    EXPECT_TRUE(
        routes.out.contains(QStringLiteral("laden.example.org  http://127.0.0.2:8080  appserver-b-1  Laden")))
        << routes.out.toStdString();
    // Both agents have registered, but only a ever sent a heartbeat, so a is listed as online and
    // b as offline.
    const ServedGateway::Run agents = gateway.command({QStringLiteral("agents")});
    EXPECT_TRUE(agents.out.contains(QStringLiteral("appserver-a-1  127.0.0.1  online")))
        << agents.out.toStdString();
    EXPECT_TRUE(agents.out.contains(QStringLiteral("appserver-b-1  127.0.0.2  offline")))
        << agents.out.toStdString();

    // A delete of the instance frees the subdomain for the other agent.
    EXPECT_EQ(a.publish("/api/agent/proxy/unregister", "Shop", "")["removed"], true);
    // b's instance Laden already had the subdomain laden. Registering it again replaces that route
    // and adds none, which is why the revocation below counts one route and not two.
    EXPECT_EQ(b.publish("/api/agent/proxy/register", "Laden", "shop")["ok"], true);

    // Revoking b's token on the command line takes its peer out of the running hub.
    const ServedGateway::Run revoked =
        gateway.command({QStringLiteral("token"), QStringLiteral("revoke"), QStringLiteral("2")});
    EXPECT_EQ(revoked.exit_code, 0) << revoked.err.toStdString();
    EXPECT_TRUE(revoked.out.contains(QStringLiteral("1 Agenten und 1 Routen entfernt")))
        << revoked.out.toStdString();
    QElapsedTimer waited;
    waited.start();
    // The revoke runs as a command of its own beside the serving gateway, so the hub follows with
    // a delay. The loop ends when one peer is left or after 20 seconds, and the comparison after
    // it decides.
    while (gateway.peers().size() != 1 && waited.elapsed() < 20000) {
        QThread::msleep(100);
    }
    EXPECT_EQ(gateway.peers(),
              (std::map<QString, QString>{{QString::fromStdString(key_a), QStringLiteral("127.0.0.1")}}));
    EXPECT_TRUE(
        proxy_refusal(b, "/api/agent/proxy/check",
                      {{"agent_id", "appserver-b-1"}, {"instance_name", "Laden"}, {"subdomain", "shop"}})
            .contains(QStringLiteral("HTTP 401")));
    EXPECT_EQ(gateway.terminate(), 0);
}

TEST(GatewayServe, AKillDuringRegistrationsKeepsEveryAgentThatWasAnsweredOk) {
    ASSERT_GE(sodium_init(), 0);
    ServedGateway gateway;
    const QString token = gateway.add_token();
    gateway.start();
    std::atomic<bool> running = true;
    // Needs no lock: the thread alone appends to it, and the test reads it after join().
    std::vector<std::string> confirmed;
    std::thread registrations([&] {
        // The agent's own id is never sent, because each payload below names its own.
        ManagerAgent agent(gateway, QStringLiteral("unused"), token, QStringLiteral("127.0.0.1"));
        for (int i = 0; running; ++i) {
            const std::string id = "appserver-kill-" + std::to_string(i);
            try {
                const ordered_json answer =
                    agent.controller("/api/agent/register",
                                     {{"agent_id", id}, {"hostname", "pc"}, {"public_key", random_key()}});
                // An id counts only once its ok has arrived. A registration stored just before the
                // kill but not yet answered is left out, as the gateway had promised nothing for
                // it.
                if (answer.value("ok", false)) {
                    confirmed.push_back(id);
                }
            } catch (const AppError&) {
                return;  // the gateway is gone
            }
        }
    });
    QThread::msleep(1500);
    gateway.kill_hard();
    running = false;
    registrations.join();
    // Without one confirmed agent the loop below would check nothing and pass.
    ASSERT_FALSE(confirmed.empty());

    // Runs while no gateway is serving, so the list comes from what was stored on disk.
    const ServedGateway::Run agents = gateway.command({QStringLiteral("agents")});
    for (const std::string& id : confirmed) {
        // The two spaces end the id's column; without them appserver-kill-1 would also be found in
        // appserver-kill-10.
        EXPECT_TRUE(agents.out.contains(QString::fromStdString(id + "  "))) << id;
    }
    gateway.start();
    // At least as many, not exactly: the registration cut off by the kill may have been stored
    // without its answer getting through.
    EXPECT_GE(gateway.peers().size(), confirmed.size());
}

TEST(GatewayServe, HostileRequestsAreRefusedAndStoreNothing) {
    ASSERT_GE(sodium_init(), 0);
    ServedGateway gateway;
    const QString token = gateway.add_token({QStringLiteral("--subdomains"), QStringLiteral("kunde-*")});
    gateway.start();
    ManagerAgent agent(gateway, QStringLiteral("appserver-pc-1"), token, QStringLiteral("127.0.0.1"));
    const std::string key = random_key();
    ASSERT_EQ(agent.register_key(key)["ok"], true);

    // Every wrong token gets the same answer.
    const ordered_json register_other = {
        {"agent_id", "appserver-pc-2"}, {"hostname", "x"}, {"public_key", random_key()}};
    // An invented token, the real one with a character too many and the real one cut short must
    // get the same text, so the answer does not reveal how close a guess came.
    std::vector<QString> refusals;
    for (const QString& wrong : {QStringLiteral("vgw_wrong"), token + QStringLiteral("x"), token.left(10)}) {
        ManagerAgent intruder(gateway, QStringLiteral("appserver-pc-2"), wrong, QStringLiteral("127.0.0.1"));
        refusals.push_back(controller_refusal(intruder, "/api/agent/register", register_other));
    }
    for (const QString& refusal : refusals) {
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("Controller HTTP 401"))) << refusal.toStdString();
        EXPECT_EQ(refusal, refusals.front());
    }
    // The manager shows the body as it came; the German message must read as such there.
    EXPECT_TRUE(refusals.front().contains(QStringLiteral("Das Agent-Token ist ungültig")))
        << refusals.front().toStdString();

    // Hostile public keys, as a controller-side attacker with a valid token would send them.
    for (const std::string& hostile :
         {key + "\nPostUp = id", key.substr(0, 43), key + "A", std::string("\n") + key.substr(1)}) {
        // In turn: a valid key followed by a second line, one without its padding (43 characters),
        // one with 45 characters, and one of the right length that starts with a line break. The
        // id is new each time, so a key that got through would show in the agent and peer counts
        // at the end.
        const QString refusal =
            controller_refusal(agent, "/api/agent/register",
                               {{"agent_id", "appserver-pc-3"}, {"hostname", "x"}, {"public_key", hostile}});
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("Controller HTTP 400"))) << refusal.toStdString();
    }

    // What the manager's client never sends: broken, oversized and deep bodies.
    httplib::Client raw("127.0.0.1", gateway.controller_port());
    // The token is valid, so a refusal can only be due to the body.
    const httplib::Headers headers = {{"X-Agent-Token", token.toStdString()}};
    // Well-formed JSON of about 4 KB, far smaller than the oversized body below, so it is its 2000
    // nested arrays that must bring the 400.
    const std::string deep =
        "{\"agent_id\": \"appserver-pc-4\", \"x\": " + std::string(2000, '[') + std::string(2000, ']') + "}";
    // The last body is 65538 bytes: 64 KiB of spaces, which JSON allows, and an empty object. It
    // has to be turned away for its size with 413 and not for its content.
    const std::vector<std::pair<std::string, int>> bodies = {
        {"{\"agent_id\": ", 400},
        {"[1, 2]", 400},
        {deep, 400},
        {std::string(64 * 1024, ' ') + "{}", 413},
    };
    for (const auto& [body, status] : bodies) {
        const httplib::Result result = raw.Post("/api/agent/register", headers, body, "application/json");
        ASSERT_TRUE(result) << body.substr(0, 40);
        EXPECT_EQ(result->status, status) << body.substr(0, 40);
        // A missing "ok" counts as true and fails the check, so each error answer must say ok:
        // false in a JSON object.
        EXPECT_EQ(ordered_json::parse(result->body, nullptr, false).value("ok", true), false) << result->body;
    }

    // Subdomains that are no single plain label, and one outside the token's patterns.
    for (const std::string& subdomain :
         {std::string("kunde-1.evil"), std::string("kunde-\n1"), std::string("kunde-\x01"),
          std::string("kunde-1\r\nX-Injected: 1"), std::string("other")}) {
        // The first four begin with kunde- as the token's pattern asks, but contain a dot or
        // control characters. The last is a plain label that does not fit the pattern. Either
        // status will do, as the test does not fix which rule is applied first.
        const QString refusal = proxy_refusal(agent, "/api/agent/proxy/register",
                                              {{"agent_id", "appserver-pc-1"},
                                               {"instance_name", "Shop"},
                                               {"subdomain", subdomain},
                                               {"target_port", 8080}});
        EXPECT_TRUE(refusal.contains(QStringLiteral("HTTP 400")) ||
                    refusal.contains(QStringLiteral("HTTP 403")))
            << refusal.toStdString();
    }

    // Just appserver-pc-1 from the start of the test may remain; the ids pc-2 to pc-4 and the
    // refused routes must have left no trace.
    const ServedGateway::Run status = gateway.command({QStringLiteral("status")});
    EXPECT_TRUE(status.out.contains(QStringLiteral("Agenten:          1 ("))) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("Routen:           0"))) << status.out.toStdString();
    EXPECT_EQ(gateway.peers().size(), 1u);
}

// The longest queue of connections not yet accepted that a listening socket has, as ss shows it.
int listen_queue(int port) {
    // For a listening socket ss prints the queue's limit in the third column, so the sample line
    // below gives 4096. If nothing listens on the port the output is empty and the result is -1,
    // which fails the caller's check.
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltn"), QStringLiteral("sport = :%1").arg(port)});
    EXPECT_TRUE(ss.waitForFinished(10000));
    // "LISTEN  0  4096  127.0.0.1:8080  0.0.0.0:*": state, waiting connections, queue length.
    const QStringList fields =
        QString::fromUtf8(ss.readAllStandardOutput()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return fields.size() >= 3 ? fields[2].toInt() : -1;
}

// A thousand agents that come back at once (after a restart of the gateway or of their network) all
// connect within a moment; a short queue drops their handshakes, and a manager whose connection was
// dropped after it sent its request waits for an answer in vain.
TEST(GatewayServe, BothAPIsQueueTheConnectionsOfAThousandAgentsComingBackAtOnce) {
    ServedGateway gateway;
    gateway.start();
    for (const int port : {gateway.controller_port(), gateway.proxy_api_port()}) {
        // The kernel caps the length a program asks for at net.core.somaxconn, so a machine with a
        // lower limit fails here whatever the gateway requests; the message names the setting for
        // that reason.
        EXPECT_GE(listen_queue(port), 1000) << "port " << port << " (the system's limit: net.core.somaxconn)";
    }
}

TEST(GatewayServe, CommandLineFailuresEndWithExitCode2AndOneGermanLine) {
    ServedGateway gateway;
    // No token has been added, so ID 9 cannot exist. These first commands also run before the
    // gateway is started.
    const ServedGateway::Run unknown_token =
        gateway.command({QStringLiteral("token"), QStringLiteral("revoke"), QStringLiteral("9")});
    EXPECT_EQ(unknown_token.exit_code, 2);
    EXPECT_EQ(unknown_token.err, QStringLiteral("Fehler: Es gibt kein Token mit der ID 9.\n"));
    const ServedGateway::Run usage = gateway.command({QStringLiteral("tokens")});
    EXPECT_EQ(usage.exit_code, 2);
    // The usage text comes first and the reason last, so only the two ends are compared and the
    // text between them may change.
    EXPECT_TRUE(usage.err.startsWith(QStringLiteral("Aufruf: veltrane-gateway"))) << usage.err.toStdString();
    EXPECT_TRUE(usage.err.endsWith(QStringLiteral("Fehler: unbekannter Befehl: tokens\n")))
        << usage.err.toStdString();

    // A second gateway on the same ports cannot start and says why.
    gateway.start();
    // The first gateway is still serving and holds the ports. The expected message stops at the
    // colon, which leaves the port number out of the comparison.
    const ServedGateway::Run second = gateway.serve_again();
    EXPECT_EQ(second.exit_code, 2);
    EXPECT_TRUE(second.err.contains(QStringLiteral("Fehler: Die Controller-API kann nicht an 127.0.0.1:")))
        << second.err.toStdString();
}

}  // namespace
