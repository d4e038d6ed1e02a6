#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"
#include "platform/app_error.h"
#include "platform/http_client.h"
#include "publish/proxy_api_client.h"
#include "publish/proxy_log.h"
#include "publish/publish_error.h"
#include "settings/config_store.h"
#include "support/agent_step_output.h"
#include "support/gateway_namespaces.h"
#include "support/netns_commands.h"
#include "support/require_gateway_namespaces.h"
#include "support/test_files.h"
#include "vpn/controller_client.h"

// The real gateway (`veltrane-gateway serve` with its WireGuard hub on wireguard-go) in the gateway
// namespace and the manager's real VPN and publishing code in the agent namespace, run one step at a time
// by the step program, as a user's manager joins an operator's gateway over the internet.

namespace {

using Side = GatewayNamespaces::Side;
using nlohmann::ordered_json;

const QString GATEWAY_OVERLAY_IP = PROXY_API_HOST;
const QString OVERLAY_SUBNET = QStringLiteral("10.66.0.0/24");
const QString CONTROLLER = GatewayNamespaces::GATEWAY_UNDERLAY_IP + QStringLiteral(":8080");
const QString HUB_ENDPOINT = GatewayNamespaces::GATEWAY_UNDERLAY_IP + QStringLiteral(":51820");
// Agents get the lowest free addresses after the gateway's, in the order they register.
const QString FIRST_AGENT_IP = QStringLiteral("10.66.0.2");
const QString SECOND_AGENT_IP = QStringLiteral("10.66.0.3");
constexpr int STEP_TIMEOUT_MS = 60000;

// The manager brings its tunnel up with wg-quick.
QString missing_wg_quick() {
    return QFile::exists(QStringLiteral("/usr/bin/wg-quick")) ? QString()
                                                              : QStringLiteral("wg-quick is not installed");
}

QStringList lines(const ToolResult& result) {
    return result.standard_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The gateway program with its own gateway.ini and state folder, serving inside the gateway namespace:
// the controller API on the underlay, the hub's port for the agents' tunnels, the proxy API on its
// overlay address (the manager's fixed PROXY_API_HOST) and the manager's public domain.
class NamespacedGateway {
  public:
    explicit NamespacedGateway(GatewayNamespaces& net) : net_(net) {
        QFile ini(config_path());
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[gateway]\noverlay_subnet = %1\npublic_endpoint = %2\npublic_domain = %3\n"
                                 "controller_listen = %4\nstate_dir = %5\nheartbeat_interval = 30\n"
                                 "[wireguard]\ninterface = %6\naddress = %7/24\nlisten_port = 51820\n"
                                 // The public edge has tests of its own; here it would only hold 80 and 443.
                                 "[edge]\ntls = off\n")
                      .arg(OVERLAY_SUBNET, HUB_ENDPOINT, PROXY_PUBLIC_DOMAIN, CONTROLLER,
                           dir_.filePath(QStringLiteral("state")), interface_name(), GATEWAY_OVERLAY_IP)
                      .toUtf8());
    }
    ~NamespacedGateway() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    QString interface_name() const { return net_.link_name(QStringLiteral("w")); }
    QString controller_url() const { return QStringLiteral("http://") + CONTROLLER + QLatin1Char('/'); }

    // Starts `serve` and waits until it says it runs (hub up, both APIs listening).
    void start() {
        const QString routes = net_.default_route_problem();
        ASSERT_TRUE(routes.isEmpty()) << routes.toStdString();
        said_.clear();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // ip netns exec replaces itself with the gateway, so a signal to the process reaches the gateway.
        process_.start(ip_tool(), {QStringLiteral("netns"), QStringLiteral("exec"),
                                   net_.namespace_name(Side::Gateway), QStringLiteral(GATEWAY_EXE),
                                   QStringLiteral("--config"), config_path(), QStringLiteral("serve")});
        ASSERT_TRUE(process_.waitForStarted(10000));
        const QDeadlineTimer deadline(60000);
        while (!said_.contains(QStringLiteral("veltrane-gateway: Dienst läuft"))) {
            ASSERT_FALSE(deadline.hasExpired()) << "the gateway did not come up: " << said_.toStdString();
            if (!process_.waitForReadyRead(200) && process_.state() == QProcess::NotRunning) {
                said_ += QString::fromUtf8(process_.readAll());
                FAIL() << "the gateway ended at its start: " << said_.toStdString();
            }
            said_ += QString::fromUtf8(process_.readAll());
        }
    }
    // kill -9: no chance to finish anything.
    void kill_hard() {
        process_.kill();
        ASSERT_TRUE(process_.waitForFinished(10000));
    }
    // SIGTERM, as systemd stops it; returns the exit code.
    int terminate() {
        process_.terminate();
        EXPECT_TRUE(process_.waitForFinished(10000));
        return process_.exitCode();
    }

    // The operator's command line on this gateway's config, inside the gateway namespace.
    ToolResult command(const QStringList& arguments) {
        return net_.run_in(
            Side::Gateway,
            QStringList{QStringLiteral(GATEWAY_EXE), QStringLiteral("--config"), config_path()} + arguments,
            30000);
    }
    QString add_token(const QStringList& options = {}) {
        const ToolResult added =
            command(QStringList{QStringLiteral("token"), QStringLiteral("add")} + options);
        EXPECT_EQ(added.exit_code, 0) << output_of(added).toStdString();
        return added.standard_output.trimmed();
    }
    QString listing(const QString& verb) {
        const ToolResult listed = command({verb});
        EXPECT_EQ(listed.exit_code, 0) << output_of(listed).toStdString();
        return listed.standard_output;
    }
    QString hub_public_key() {
        return net_.run_in(Side::Gateway, {"wg", "show", interface_name(), "public-key"})
            .standard_output.trimmed();
    }
    // The public keys of the hub's peers, sorted.
    QStringList hub_peers() {
        QStringList peers = lines(net_.run_in(Side::Gateway, {"wg", "show", interface_name(), "peers"}));
        peers.sort();
        return peers;
    }

  private:
    QString config_path() const { return dir_.filePath(QStringLiteral("gateway.ini")); }

    GatewayNamespaces& net_;
    QTemporaryDir dir_;
    QProcess process_;
    QString said_;
};

// One manager in the agent namespace: its application folder with the VPN settings a user enters (the
// gateway's controller URL and an agent token), its own tunnel interface name, and the step program
// that runs its VPN agent, its publishing and its tunnel one operation at a time.
class NamespacedManager {
  public:
    NamespacedManager(GatewayNamespaces& net, const QString& role, const QString& controller_url,
                      const QString& token)
        : net_(net), interface_(net.link_name(role)), layout_(app_.path()) {
        create_working_folders(layout_);
        VpnSettings settings;
        settings.enabled = true;
        settings.controller_url = controller_url;
        settings.agent_token = token;
        save_vpn_settings(layout_, settings, token_key());
    }

    ToolResult agent(const QStringList& operation) {
        return step(QStringList{QStringLiteral("agent"), app_.path(), FakeHttpServer::vpn_server_ca_file()} +
                    operation);
    }
    ToolResult publish(const QString& wg_ip, const QStringList& operation) {
        return step(
            QStringList{QStringLiteral("publish"), app_.path(), FakeHttpServer::vpn_server_ca_file(), wg_ip} +
            operation);
    }
    // Whether the gateway answers a ping over the tunnel within the time limit.
    bool gateway_answers_within(int milliseconds, const QString& source) {
        const QDeadlineTimer deadline(milliseconds);
        do {
            if (step({QStringLiteral("ping"), GATEWAY_OVERLAY_IP, source}).exit_code == 0) {
                return true;
            }
        } while (!deadline.hasExpired());
        return false;
    }

    VpnSettings settings() const { return load_vpn_settings(layout_, token_key()); }
    QString agent_id() const { return settings().agent_id; }
    QString public_key() const { return read_text(layout_.VPN_PUBLIC_KEY).trimmed(); }
    QString proxy_log() const { return read_text(layout_.PROXY_API_LOG); }
    QString tunnel_file() const { return read_text(layout_.VPN_TUNNEL_CONF); }

  private:
    ToolResult step(const QStringList& command) {
        return net_.run_in(
            Side::Agent,
            QStringList{QStringLiteral(VPN_AGENT_STEPS), layout_.VPN_TUNNEL_CONF, interface_} + command,
            STEP_TIMEOUT_MS);
    }
    QString token_key() const { return app_.filePath(QStringLiteral("token-key")); }

    GatewayNamespaces& net_;
    QTemporaryDir app_;
    QString interface_;
    AppLayout layout_;
};

// Runs fn inside the agent namespace, where the manager's HTTP client reaches the gateway the way its
// tunnel routes it (the proxy API sees the agent's overlay address as the request's source).
void from_agent_namespace(GatewayNamespaces& net, const std::function<void()>& fn) {
    ASSERT_TRUE(net.in_namespace(Side::Agent, fn)) << "the agent namespace could not be joined";
}

// A proxy API request as the manager's ProxyApiClient sends it from the agent namespace: the answer,
// or the PublishError's message under "refusal".
ordered_json proxy_post(GatewayNamespaces& net, const QString& path, const ordered_json& payload,
                        const QString& token) {
    QTemporaryDir logs;
    const ProxyLog log(logs.filePath(QStringLiteral("proxy-api.log")));
    ordered_json answer;
    from_agent_namespace(net, [&] {
        CurlHttpClient http;
        const ProxyApiClient client(http, log, PROXY_API_BASE);
        try {
            answer = client.proxy_api_post(path, payload, token);
        } catch (const PublishError& error) {
            answer = {{"refusal", error.message().toStdString()}};
        }
    });
    return answer;
}

// A controller request as the manager's client sends it from the agent namespace: the AppError's
// message, empty when it was answered ok.
QString controller_refusal(GatewayNamespaces& net, const VpnSettings& settings, const QString& path,
                           const ordered_json& payload) {
    QString refusal;
    from_agent_namespace(net, [&] {
        CurlHttpClient http;
        try {
            vpn_api_post(http, settings, path, payload);
        } catch (const AppError& error) {
            refusal = error.message();
        }
    });
    return refusal;
}

QString line_with(const QString& listing, const QString& start) {
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        if (line.startsWith(start)) {
            return line;
        }
    }
    return {};
}

class GatewayEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GATEWAY_NAMESPACES_AND(missing_wg_quick());
        net = std::make_unique<GatewayNamespaces>();
        ASSERT_TRUE(net->ready()) << net->problem().toStdString();
        gateway = std::make_unique<NamespacedGateway>(*net);
    }
    void TearDown() override {
        // The gateway's process goes before the namespaces it runs in.
        gateway.reset();
        net.reset();
    }

    std::unique_ptr<GatewayNamespaces> net;
    std::unique_ptr<NamespacedGateway> gateway;
};

// Register, connect, heartbeat and keepalive, publishing, a second agent's conflict and a restart of the
// gateway, each through the manager's own code and the gateway's real program and hub.
TEST_F(GatewayEndToEnd, AManagerJoinsPublishesAndKeepsItsTunnelAndRoutesOverARestart) {
    const QString token_a = gateway->add_token({QStringLiteral("--label"), QStringLiteral("Kunde A")});
    const QString token_b = gateway->add_token({QStringLiteral("--label"), QStringLiteral("Kunde B")});
    ASSERT_TRUE(token_a.startsWith(QStringLiteral("vgw_"))) << token_a.toStdString();
    ASSERT_NO_FATAL_FAILURE(gateway->start());
    NamespacedManager a(*net, QStringLiteral("t"), gateway->controller_url(), token_a);
    NamespacedManager b(*net, QStringLiteral("u"), gateway->controller_url(), token_b);

    const ToolResult registered = a.agent({QStringLiteral("register")});
    ASSERT_EQ(registered.exit_code, 0) << output_of(registered).toStdString();
    EXPECT_TRUE(lines_of(registered, QStringLiteral("status: "))
                    .contains(QStringLiteral("VPN-Agent registriert: ") + FIRST_AGENT_IP))
        << output_of(registered).toStdString();
    const QString agent_a = a.agent_id();
    ASSERT_FALSE(agent_a.isEmpty());
    EXPECT_EQ(gateway->hub_peers(), QStringList{a.public_key()}) << "a registration puts its peer at once";

    // Connected, the manager brings its tunnel up from the gateway's config answer, sends its first
    // heartbeat and reaches the gateway's overlay address.
    const ToolResult connected = a.agent({QStringLiteral("connect")});
    ASSERT_EQ(connected.exit_code, 0) << output_of(connected).toStdString();
    const QRegularExpression connected_panel(
        QStringLiteral("^Verbunden \\| %1 \\| Agent %2 \\| HB \\d\\d:\\d\\d:\\d\\d \\| Overlay OK "
                       "\\d\\d:\\d\\d:\\d\\d$")
            .arg(QRegularExpression::escape(FIRST_AGENT_IP), QRegularExpression::escape(agent_a)));
    EXPECT_TRUE(connected_panel.match(panel_of(connected)).hasMatch()) << output_of(connected).toStdString();
    EXPECT_TRUE(a.gateway_answers_within(15000, FIRST_AGENT_IP));
    for (const QString& line :
         {QStringLiteral("Address = %1/24").arg(FIRST_AGENT_IP),
          QStringLiteral("PublicKey = ") + gateway->hub_public_key(),
          QStringLiteral("Endpoint = ") + HUB_ENDPOINT, QStringLiteral("AllowedIPs = ") + OVERLAY_SUBNET,
          QStringLiteral("PersistentKeepalive = 25")}) {
        EXPECT_TRUE(a.tunnel_file().contains(line + QLatin1Char('\n'))) << line.toStdString();
    }
    const QString online =
        line_with(gateway->listing(QStringLiteral("agents")), agent_a + QStringLiteral("  "));
    EXPECT_TRUE(
        online.startsWith(agent_a + QStringLiteral("  ") + FIRST_AGENT_IP + QStringLiteral("  online  ")))
        << online.toStdString();
    EXPECT_TRUE(online.contains(QStringLiteral("  läuft  appserver-"))) << "wg_running and the version";
    const ToolResult kept = a.agent({QStringLiteral("keepalive"), QStringLiteral("2")});
    EXPECT_EQ(kept.exit_code, 0) << output_of(kept).toStdString();
    EXPECT_TRUE(panel_of(kept).contains(QStringLiteral(" | Overlay OK "))) << output_of(kept).toStdString();

    // Published through the proxy API on the gateway's overlay address.
    const QString shop_url = QStringLiteral("https://shop.") + PROXY_PUBLIC_DOMAIN;
    const ToolResult published = a.publish(FIRST_AGENT_IP, {"sync", "Shop", "8181", "shop"});
    ASSERT_EQ(published.exit_code, 0) << output_of(published).toStdString();
    EXPECT_EQ(lines_of(published, QStringLiteral("url: ")), QStringList{shop_url});
    EXPECT_TRUE(a.proxy_log().contains(
        QStringLiteral("PREFLIGHT ok=True message=VPN-Ziel erreichbar: %1:%2 (Ping und TCP OK)")
            .arg(PROXY_API_HOST)
            .arg(PROXY_API_PORT)))
        << a.proxy_log().toStdString();
    const QString shop_route =
        QStringLiteral("shop.%1  http://%2:8181  %3  Shop").arg(PROXY_PUBLIC_DOMAIN, FIRST_AGENT_IP, agent_a);
    EXPECT_TRUE(gateway->listing(QStringLiteral("routes")).contains(shop_route));

    // A second customer's manager, with its own token and tunnel (one tunnel into the overlay at a time in
    // this namespace), finds the subdomain taken, in the check and in a register that skips it.
    ASSERT_EQ(a.agent({QStringLiteral("disconnect")}).exit_code, 0);
    ASSERT_EQ(b.agent({QStringLiteral("register")}).exit_code, 0);
    const ToolResult b_connected = b.agent({QStringLiteral("connect")});
    ASSERT_EQ(b_connected.exit_code, 0) << output_of(b_connected).toStdString();
    EXPECT_TRUE(panel_of(b_connected).startsWith(QStringLiteral("Verbunden | ") + SECOND_AGENT_IP))
        << output_of(b_connected).toStdString();
    const QString agent_b = b.agent_id();
    const ToolResult taken = b.publish(SECOND_AGENT_IP, {"sync", "Laden", "8282", "shop"});
    EXPECT_EQ(taken.exit_code, 1);
    EXPECT_EQ(
        lines_of(taken, QStringLiteral("error: ")),
        QStringList{
            QStringLiteral("DomainTaken: Die URL shop.%1 ist bereits vergeben.").arg(PROXY_PUBLIC_DOMAIN)});
    const ordered_json conflict = proxy_post(*net, QStringLiteral("/api/agent/proxy/register"),
                                             {{"agent_id", agent_b.toStdString()},
                                              {"instance_name", "Laden"},
                                              {"subdomain", "shop"},
                                              {"target_port", 8282}},
                                             token_b);
    EXPECT_EQ(conflict.value("_http_status", 0), 409) << conflict.dump();
    EXPECT_EQ(conflict.value("domain", std::string()), "shop." + PROXY_PUBLIC_DOMAIN.toStdString());
    const ToolResult laden = b.publish(SECOND_AGENT_IP, {"sync", "Laden", "8282", "laden"});
    EXPECT_EQ(lines_of(laden, QStringLiteral("url: ")),
              QStringList{QStringLiteral("https://laden.") + PROXY_PUBLIC_DOMAIN})
        << output_of(laden).toStdString();
    ASSERT_EQ(b.agent({QStringLiteral("disconnect")}).exit_code, 0);
    ASSERT_EQ(a.agent({QStringLiteral("connect")}).exit_code, 0);
    ASSERT_TRUE(a.gateway_answers_within(15000, FIRST_AGENT_IP));

    // kill -9 mid-way. Under systemd the service's wireguard-go goes with it, and the interface with that:
    // the restarted gateway makes it anew and takes every peer from its store alone.
    const QStringList both_peers = [&] {
        QStringList keys{a.public_key(), b.public_key()};
        keys.sort();
        return keys;
    }();
    EXPECT_EQ(gateway->hub_peers(), both_peers);
    const QString routes_before = gateway->listing(QStringLiteral("routes"));
    gateway->kill_hard();
    ASSERT_EQ(
        net->run_in(Side::Gateway, {"ip", "link", "delete", "dev", gateway->interface_name()}).exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(gateway->start());
    EXPECT_EQ(gateway->hub_peers(), both_peers);
    EXPECT_EQ(gateway->listing(QStringLiteral("routes")), routes_before);
    // The agent's session died with the old interface; WireGuard makes a new handshake after 15 seconds
    // without an answer.
    EXPECT_TRUE(a.gateway_answers_within(45000, FIRST_AGENT_IP)) << "the tunnel did not come back";
    const ToolResult after_restart = a.agent({QStringLiteral("keepalive"), QStringLiteral("1")});
    EXPECT_TRUE(panel_of(after_restart).contains(QStringLiteral(" | Overlay OK ")))
        << output_of(after_restart).toStdString();
    EXPECT_EQ(
        proxy_post(*net, QStringLiteral("/api/agent/proxy/check"),
                   {{"agent_id", agent_a.toStdString()}, {"instance_name", "Shop"}, {"subdomain", "shop"}},
                   token_a)
            .value("available", false),
        true)
        << "the restarted gateway still knows the route as the agent's own";

    // The instance deleted in the manager: its route goes, the other customer's stays.
    const ToolResult deleted = a.publish(FIRST_AGENT_IP, {"unregister", "Shop"});
    EXPECT_EQ(deleted.exit_code, 0) << output_of(deleted).toStdString();
    const QString routes_after = gateway->listing(QStringLiteral("routes"));
    EXPECT_FALSE(routes_after.contains(shop_route)) << routes_after.toStdString();
    EXPECT_TRUE(routes_after.contains(QStringLiteral("laden.%1  http://%2:8282  %3  Laden")
                                          .arg(PROXY_PUBLIC_DOMAIN, SECOND_AGENT_IP, agent_b)))
        << routes_after.toStdString();

    EXPECT_EQ(a.agent({QStringLiteral("disconnect")}).exit_code, 0);
    EXPECT_EQ(gateway->terminate(), 0);
}

// What a stranger or a hostile agent sends reaches the gateway through the real network and is refused
// there; the store and the hub stay as they were.
TEST_F(GatewayEndToEnd, BadTokensHostileKeysAndDottedSubdomainsAreRefusedWithNothingStored) {
    const QString token = gateway->add_token();
    ASSERT_NO_FATAL_FAILURE(gateway->start());
    NamespacedManager agent(*net, QStringLiteral("t"), gateway->controller_url(), token);
    ASSERT_EQ(agent.agent({QStringLiteral("register")}).exit_code, 0);
    ASSERT_EQ(agent.agent({QStringLiteral("connect")}).exit_code, 0);
    const QString agent_id = agent.agent_id();
    const QStringList peers = gateway->hub_peers();
    const QString agents = gateway->listing(QStringLiteral("agents"));
    const QString routes = gateway->listing(QStringLiteral("routes"));
    ASSERT_EQ(peers, QStringList{agent.public_key()});
    ASSERT_EQ(routes, QStringLiteral("Keine Routen veröffentlicht.\n"));

    // A manager with a token the gateway never made is told so in the user's words, with no hint why.
    QString wrong = token;
    wrong.back() = wrong.back() == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
    NamespacedManager stranger(*net, QStringLiteral("u"), gateway->controller_url(), wrong);
    const ToolResult refused = stranger.agent({QStringLiteral("register")});
    EXPECT_EQ(refused.exit_code, 1);
    const QStringList boxes = lines_of(refused, QStringLiteral("box: "));
    ASSERT_EQ(boxes.size(), 1) << output_of(refused).toStdString();
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("error | VPN Registrierung | Controller HTTP 401: ")))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("Zugriff verweigert: Das Agent-Token ist ungültig")))
        << boxes[0].toStdString();
    EXPECT_FALSE(boxes[0].contains(token)) << "the token is never repeated back";

    // Public keys that would end up in wg's input, sent with the valid token.
    const std::string key = agent.public_key().toStdString();
    for (const std::string& hostile :
         {key + "\nPostUp = touch /tmp/owned", key.substr(0, 43), key + "A", "\n" + key.substr(1)}) {
        const QString refusal = controller_refusal(
            *net, agent.settings(), QStringLiteral("/api/agent/register"),
            {{"agent_id", "appserver-hostile-1"}, {"hostname", "x"}, {"public_key", hostile}});
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("Controller HTTP 400"))) << refusal.toStdString();
    }

    // A subdomain must be one DNS label: the manager's own request and a raw one are both refused.
    const ToolResult dotted = agent.publish(FIRST_AGENT_IP, {"sync", "Shop", "8181", "shop.evil"});
    EXPECT_EQ(dotted.exit_code, 1) << output_of(dotted).toStdString();
    for (const std::string& subdomain :
         {std::string("shop.evil"), std::string("evil.") + PROXY_PUBLIC_DOMAIN.toStdString()}) {
        const ordered_json answer = proxy_post(*net, QStringLiteral("/api/agent/proxy/register"),
                                               {{"agent_id", agent_id.toStdString()},
                                                {"instance_name", "Shop"},
                                                {"subdomain", subdomain},
                                                {"target_port", 8181}},
                                               token);
        EXPECT_TRUE(QString::fromStdString(answer.value("refusal", std::string())).contains("HTTP 400"))
            << subdomain << ": " << answer.dump();
    }

    EXPECT_EQ(gateway->hub_peers(), peers);
    EXPECT_EQ(gateway->listing(QStringLiteral("routes")), routes);
    const QString agents_after = gateway->listing(QStringLiteral("agents"));
    EXPECT_EQ(agents_after.count(QLatin1Char('\n')), agents.count(QLatin1Char('\n')))
        << agents_after.toStdString();
    EXPECT_FALSE(agents_after.contains(QStringLiteral("appserver-hostile-1")));
    EXPECT_TRUE(
        agents_after.contains(agent_id + QStringLiteral("  ") + FIRST_AGENT_IP + QStringLiteral("  online")));
}

}  // namespace
