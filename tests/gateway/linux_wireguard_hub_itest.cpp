/*
 * Runs the real WireGuard hub in one network namespace and a wireguard-go interface as its agent
 * in another, and judges the result by pings through the tunnel and by what wg and ip report.
 * SetUp() makes the namespaces and the agent's key; a test then brings the hub up, gives it the
 * peer and only after that starts the agent. Hubs of one test share the interface name and the
 * state directory, which makes restart and adoption testable.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <memory>

#include "hub/system_wireguard_hub.h"
#include "platform/atomic_text_file.h"
#include "support/gateway_namespaces.h"
#include "support/require_runtime.h"

namespace {

using Side = GatewayNamespaces::Side;

const QString HUB_OVERLAY_IP = QStringLiteral("10.67.0.1");
const QString AGENT_OVERLAY_IP = QStringLiteral("10.67.0.2");
const QString OVERLAY_SUBNET = QStringLiteral("10.67.0.0/24");
constexpr int HUB_PORT = 51820;

// Root and /dev/net/tun decide whether the test can run here at all; a missing tool fails it in CI.
#define REQUIRE_GATEWAY_NAMESPACES()                                      \
    do {                                                                  \
        const QString privilege = GatewayNamespaces::missing_privilege(); \
        if (!privilege.isEmpty()) {                                       \
            GTEST_SKIP() << privilege.toStdString();                      \
        }                                                                 \
        const QString tool = GatewayNamespaces::missing_tool();           \
        if (!tool.isEmpty()) {                                            \
            if (runtime_required()) {                                     \
                FAIL() << tool.toStdString();                             \
            }                                                             \
            GTEST_SKIP() << tool.toStdString();                           \
        }                                                                 \
    } while (0)

// Without SkipEmptyParts the final line break would add an empty entry, and empty output would
// give a list of one instead of none.
QStringList lines(const ToolResult& result) {
    return result.standard_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Hubs are locals of the test bodies and therefore gone before the runner they were given; the
// runner in turn is declared after net and so destroyed before it.
class WireGuardHubInNamespaces : public ::testing::Test {
  protected:
    void SetUp() override {
        // A macro, because GTEST_SKIP() and FAIL() return from the function they stand in; here
        // that ends SetUp(), and gtest then leaves the test body out.
        REQUIRE_GATEWAY_NAMESPACES();
        net = std::make_unique<GatewayNamespaces>();
        ASSERT_TRUE(net->ready()) << net->problem().toStdString();
        gateway_runner = std::make_unique<GatewayNamespaces::Runner>(net->runner(Side::Gateway));
        ASSERT_TRUE(state.isValid() && agent_dir.isValid());
        make_agent_key();
    }

    std::unique_ptr<SystemWireGuardHub> make_hub() {
        HubSettings settings;
        settings.interface_name = hub_interface().toStdString();
        settings.state_dir = state.path().toStdString();
        settings.address_cidr = (HUB_OVERLAY_IP + QStringLiteral("/24")).toStdString();
        settings.listen_port = HUB_PORT;
        return std::make_unique<SystemWireGuardHub>(settings, *gateway_runner);
    }
    QString hub_interface() const { return net->link_name(QStringLiteral("w")); }

    ToolResult in_gateway(const QStringList& command) { return net->run_in(Side::Gateway, command); }
    ToolResult in_agent(const QStringList& command) { return net->run_in(Side::Agent, command); }
    // A failed ASSERT leaves just this helper, and start_agent() goes on to its next step, so the
    // tests ask HasFatalFailure() afterwards.
    void step_in_agent(const QStringList& command) {
        const ToolResult result = in_agent(command);
        ASSERT_EQ(result.exit_code, 0) << command.join(' ').toStdString() << ": "
                                       << (result.standard_error + result.error_text).toStdString();
    }

    // The agent's key pair, made before its interface, so the hub knows the agent from its first
    // handshake (a refused one is retried only after five seconds).
    void make_agent_key() {
        const ToolResult secret = in_agent({"wg", "genkey"});
        ASSERT_EQ(secret.exit_code, 0) << secret.error_text.toStdString();
        const QByteArray private_key = secret.standard_output.trimmed().toLatin1() + '\n';
        // "wg set" takes the private key as a file, while "wg pubkey" below reads it from standard
        // input.
        write_file_atomically(agent_key_file(), private_key, true);
        ToolRun pub;
        pub.program = QStringLiteral("wg");
        pub.arguments = {QStringLiteral("pubkey")};
        pub.standard_input = private_key;
        agent_key = net->run_tool_in(Side::Agent, pub).standard_output.trimmed();
        ASSERT_FALSE(agent_key.isEmpty());
    }
    QString agent_key_file() const { return agent_dir.filePath(QStringLiteral("agent.key")); }
    HubPeer agent_peer() const { return {agent_key.toStdString(), AGENT_OVERLAY_IP.toStdString()}; }

    // The agent's end: a wireguard-go interface with its key that dials the hub over the veth pair.
    void start_agent(const QString& hub_public_key) {
        const QString agent = net->link_name(QStringLiteral("c"));
        // wireguard-go puts itself in the background once the interface exists, so the following
        // steps can use it.
        step_in_agent({"wireguard-go", agent});
        // The keepalive of one second makes the agent send by itself and so begin the handshake
        // without waiting for a ping. The allowed addresses have to cover the hub's overlay
        // address, or neither pings to it nor its answers would pass.
        step_in_agent({"wg", "set", agent, "private-key", agent_key_file(), "peer", hub_public_key,
                       "endpoint", GatewayNamespaces::GATEWAY_UNDERLAY_IP + ':' + QString::number(HUB_PORT),
                       "allowed-ips", OVERLAY_SUBNET, "persistent-keepalive", "1"});
        // The prefix on the address brings the route to the overlay when the link goes up, so none
        // is added by hand.
        step_in_agent({"ip", "address", "add", AGENT_OVERLAY_IP + QStringLiteral("/24"), "dev", agent});
        step_in_agent({"ip", "link", "set", "dev", agent, "up"});
    }

    // Whether the hub answers a ping over the overlay within the time limit (the first handshake
    // takes a moment).
    bool hub_answers_within(int milliseconds) {
        // Tries at least once, even with a limit of 0, and can overrun the limit by about the one
        // second that a last ping waits.
        const QDeadlineTimer deadline(milliseconds);
        do {
            if (in_agent({"ping", "-c", "1", "-W", "1", HUB_OVERLAY_IP}).exit_code == 0) {
                return true;
            }
        } while (!deadline.hasExpired());
        return false;
    }

    QStringList hub_peers() { return lines(in_gateway({"wg", "show", hub_interface(), "peers"})); }

    std::unique_ptr<GatewayNamespaces> net;
    std::unique_ptr<GatewayNamespaces::Runner> gateway_runner;
    QTemporaryDir state;
    QTemporaryDir agent_dir;
    QString agent_key;
};

}  // namespace

TEST_F(WireGuardHubInNamespaces, AnAgentReachesTheHubUntilItsPeerIsRemoved) {
    const QStringList routes_before = lines(in_gateway({"ip", "-4", "route", "show", "table", "all"}));
    const QStringList rules_before = lines(in_gateway({"ip", "rule", "show"}));
    const std::unique_ptr<SystemWireGuardHub> hub = make_hub();
    hub->bring_up();

    // The address brings its subnet's route and the kernel's own entries for it; nothing else changes.
    QStringList added = lines(in_gateway({"ip", "-4", "route", "show", "table", "all"}));
    // Takes the earlier routes out one by one. What is left in the list came with bring_up(), and
    // a route that cannot be taken out has vanished.
    for (const QString& route : routes_before) {
        EXPECT_TRUE(added.removeOne(route)) << "route gone: " << route.toStdString();
    }
    // The space at the end keeps a longer interface name with the same beginning from matching.
    const QString subnet_route = OVERLAY_SUBNET + " dev " + hub_interface() + " ";
    EXPECT_TRUE(std::any_of(added.begin(), added.end(), [&](const QString& route) {
        return route.startsWith(subnet_route);
    })) << added.join(" | ").toStdString();
    for (const QString& route : added) {
        EXPECT_TRUE(route.startsWith(subnet_route) ||
                    ((route.startsWith("local ") || route.startsWith("broadcast ")) &&
                     route.contains(" dev " + hub_interface() + " table local")))
            << route.toStdString();
    }
    EXPECT_EQ(lines(in_gateway({"ip", "rule", "show"})), rules_before);

    hub->add_peer(agent_peer());
    EXPECT_EQ(hub_peers(), QStringList{agent_key});
    start_agent(QString::fromStdString(hub->public_key()));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(hub_answers_within(15000));

    hub->remove_peer(agent_key.toStdString());
    EXPECT_TRUE(hub_peers().isEmpty());
    // ping exits with 0 if at least one answer came, so another code means that all three went
    // unanswered.
    EXPECT_NE(in_agent({"ping", "-c", "3", "-W", "1", HUB_OVERLAY_IP}).exit_code, 0);
}

TEST_F(WireGuardHubInNamespaces, ARestartedHubRestoresItsPeersWithTheSameKey) {
    std::unique_ptr<SystemWireGuardHub> hub = make_hub();
    hub->bring_up();
    const std::string hub_key = hub->public_key();
    const std::string gone_agent = QByteArray(32, '\x05').toBase64().toStdString();
    hub->set_peers({agent_peer(), {gone_agent, "10.67.0.9"}});
    start_agent(QString::fromStdString(hub_key));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(hub_answers_within(15000));

    // The gateway's service stops: its wireguard-go ends and the interface with it.
    hub.reset();
    // The interface is still there after the hub object is gone, so the stop has to be played by
    // deleting it. The adoption further down relies on the same fact.
    ASSERT_EQ(in_gateway({"ip", "link", "delete", "dev", hub_interface()}).exit_code, 0);
    ASSERT_NE(in_agent({"ping", "-c", "1", "-W", "1", HUB_OVERLAY_IP}).exit_code, 0);

    hub = make_hub();
    hub->bring_up();
    // Hub object and interface are both new, so the key must come from what the first hub kept in
    // the state directory.
    EXPECT_EQ(hub->public_key(), hub_key);
    hub->set_peers({agent_peer()});
    EXPECT_EQ(hub_peers(), QStringList{agent_key});
    // The agent's session died with the old interface; WireGuard has it make a new handshake after
    // 15 seconds without an answer.
    EXPECT_TRUE(hub_answers_within(40000));

    // A gateway started while its interface still runs adopts it: the same daemon, the peers as given.
    const QList<qint64> daemon = net->processes_inside(Side::Gateway);
    ASSERT_EQ(daemon.size(), 1);
    hub = make_hub();
    hub->bring_up();
    // Equal process ids mean that the daemon was neither replaced nor joined by a second one.
    EXPECT_EQ(net->processes_inside(Side::Gateway), daemon);
    // set_peers() replaces the whole list, so the agent is dropped from the running interface
    // although it keeps dialling.
    hub->set_peers({{gone_agent, "10.67.0.9"}});
    EXPECT_EQ(hub_peers(), QStringList{QString::fromStdString(gone_agent)});
    EXPECT_NE(in_agent({"ping", "-c", "2", "-W", "1", HUB_OVERLAY_IP}).exit_code, 0);
}
