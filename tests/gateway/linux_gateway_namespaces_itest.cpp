/*
 * Builds a pair of network namespaces, checks their links and a ping between them, then breaks the
 * isolation by hand and expects run_in() and in_namespace() to refuse. Without the needed
 * privilege the test is skipped. The namespace names are kept beyond the inner block, so that
 * their removal can be checked once the object is destroyed.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include "support/gateway_namespaces.h"
#include "support/netns_commands.h"

using Side = GatewayNamespaces::Side;

namespace {

// Looks for the name as a part of the output, since "ip netns list" can print an id after a name.
bool namespace_exists(const QString& name) {
    return run_command(ip_tool(), {"netns", "list"}).standard_output.contains(name);
}

}  // namespace

// The fixture the gateway's tests stand on: two namespaces that reach each other and nothing else, gone
// afterwards, and no command at all once a default route appears in either.
TEST(GatewayNamespaces, JoinedByTheirVethAloneAndRefusingCommandsOnceADefaultRouteAppears) {
    if (!GatewayNamespaces::missing_privilege().isEmpty()) {
        GTEST_SKIP() << GatewayNamespaces::missing_privilege().toStdString();
    }
    QString gateway;
    QString agent;
    {
        GatewayNamespaces net;
        ASSERT_TRUE(net.ready()) << net.problem().toStdString();
        gateway = net.namespace_name(Side::Gateway);
        agent = net.namespace_name(Side::Agent);
        EXPECT_EQ(
            net.run_in(Side::Agent, {"ping", "-c", "1", "-W", "2", GatewayNamespaces::GATEWAY_UNDERLAY_IP})
                .exit_code,
            0);
        // With -o each link takes one line, so two lines mean the loopback and the veth end.
        const ToolResult links = net.run_in(Side::Gateway, {"ip", "-o", "link", "show"});
        EXPECT_EQ(links.standard_output.count('\n'), 2) << links.standard_output.toStdString();

        // The route is added on the agent's side only, while the calls refused below target the
        // gateway's: one namespace with a default route blocks both.
        ASSERT_EQ(run_command(ip_tool(),
                              {"-n", agent, "route", "add", "default", "dev", net.veth_name(Side::Agent)})
                      .exit_code,
                  0);
        EXPECT_FALSE(net.default_route_problem().isEmpty());
        const ToolResult refused = net.run_in(Side::Gateway, {"true"});
        EXPECT_FALSE(refused.started);
        EXPECT_TRUE(refused.error_text.contains("default route")) << refused.error_text.toStdString();
        EXPECT_FALSE(net.in_namespace(Side::Gateway, [] {}));
    }
    EXPECT_FALSE(namespace_exists(gateway));
    EXPECT_FALSE(namespace_exists(agent));
}
