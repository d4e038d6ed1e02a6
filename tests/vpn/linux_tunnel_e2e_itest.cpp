#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <httplib.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <thread>

#include "platform/atomic_text_file.h"
#include "support/require_runtime.h"
#include "support/test_files.h"
#include "support/wireguard_netns.h"
#include "vpn/linux_tunnel_service.h"

namespace {

const QString AGENT_OVERLAY_IP = QStringLiteral("10.66.0.7");

// Root and /dev/net/tun decide whether the test can run here at all; a missing tool fails it in CI.
#define REQUIRE_WIREGUARD_NETNS()                                      \
    do {                                                               \
        const QString privilege = WireGuardNetns::missing_privilege(); \
        if (!privilege.isEmpty()) {                                    \
            GTEST_SKIP() << privilege.toStdString();                   \
        }                                                              \
        const QString tool = WireGuardNetns::missing_tool();           \
        if (!tool.isEmpty()) {                                         \
            if (runtime_required()) {                                  \
                FAIL() << tool.toStdString();                          \
            }                                                          \
            GTEST_SKIP() << tool.toStdString();                        \
        }                                                              \
    } while (0)

class LinuxTunnelEndToEnd : public ::testing::Test {
  protected:
    // One step of the manager's tunnel code, run inside the agent namespace.
    ToolResult agent_step(const QStringList& step) {
        return net->run_in_agent(
            QStringList{QStringLiteral(VPN_AGENT_STEPS), tunnel_file(), net->agent_tunnel_interface()} +
            step);
    }
    QString agent_answer(const QString& query) {
        const ToolResult result = agent_step({query});
        EXPECT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
        return result.standard_output.trimmed();
    }
    bool agent_interface_present() {
        return net->run_in_agent({LinuxTunnelTools::default_ip_tool(), "link", "show", "dev",
                                  net->agent_tunnel_interface()})
                   .exit_code == 0;
    }
    QString tunnel_file() const { return app.filePath(QStringLiteral("vpn/veltrane-appserver.conf")); }

    // The nine lines the manager writes, with a fresh agent key that the server accepts for one address.
    void write_tunnel_file() {
        const QStringList agent_keys = WireGuardNetns::generate_key_pair();
        ASSERT_EQ(agent_keys.size(), 2);
        ASSERT_TRUE(net->add_peer(agent_keys[1], AGENT_OVERLAY_IP));
        const QString text = QStringLiteral(
                                 "[Interface]\nPrivateKey = %1\nAddress = %2/24\n\n[Peer]\nPublicKey = %3\n"
                                 "Endpoint = %4\nAllowedIPs = %5\nPersistentKeepalive = 25\n")
                                 .arg(agent_keys[0], AGENT_OVERLAY_IP, net->server_public_key(),
                                      net->server_endpoint(), WireGuardNetns::OVERLAY_SUBNET);
        write_file_atomically(tunnel_file(), text.toUtf8(), true);
    }

    QTemporaryDir app;
    std::unique_ptr<WireGuardNetns> net;
};

TEST_F(LinuxTunnelEndToEnd, TheTunnelComesUpCarriesPingAndHttpAndGoesDown) {
    REQUIRE_WIREGUARD_NETNS();
    QElapsedTimer clock;
    clock.start();
    net = std::make_unique<WireGuardNetns>();
    ASSERT_TRUE(net->ready()) << net->problem().toStdString();
    write_tunnel_file();

    EXPECT_EQ(agent_answer("exists"), "0");
    EXPECT_EQ(agent_answer("running"), "0");
    // The first connect sets the tunnel up (as root without any prompt) and brings it up.
    const ToolResult installed = agent_step({"install"});
    ASSERT_EQ(installed.exit_code, 0) << installed.standard_error.toStdString();
    EXPECT_EQ(agent_answer("running"), "1");
    EXPECT_EQ(agent_answer("exists"), "1");
    const ToolResult started = agent_step({"start"});
    EXPECT_EQ(started.exit_code, 0) << "a start while it runs is no failure: "
                                    << started.standard_error.toStdString();

    const ToolResult reply = agent_step({"ping", WireGuardNetns::SERVER_OVERLAY_IP, AGENT_OVERLAY_IP});
    EXPECT_EQ(reply.exit_code, 0) << "no answer over the tunnel";

    // A service in the server namespace, as the proxy API and the fake controller will be, answers
    // HTTP over the tunnel.
    httplib::Server service;
    service.Get("/health", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("ok", "text/plain");
    });
    bool bound = false;
    ASSERT_TRUE(net->in_server_namespace(
        [&] { bound = service.bind_to_port(PROXY_API_HOST.toStdString(), PROXY_API_PORT); }));
    ASSERT_TRUE(bound);
    std::thread serving([&] { service.listen_after_bind(); });
    const ToolResult http = net->run_in_agent({"curl", "-sS", "--max-time", "5", PROXY_API_BASE + "/health"});
    service.stop();
    serving.join();
    EXPECT_EQ(http.standard_output, "ok") << http.standard_error.toStdString();

    net->stop_server_wireguard();
    EXPECT_EQ(agent_step({"ping", WireGuardNetns::SERVER_OVERLAY_IP, AGENT_OVERLAY_IP}).exit_code, 1)
        << "answer although the server's WireGuard is gone";

    const ToolResult stopped = agent_step({"stop"});
    ASSERT_EQ(stopped.exit_code, 0) << stopped.standard_error.toStdString();
    EXPECT_FALSE(agent_interface_present());
    EXPECT_EQ(agent_answer("running"), "0");
    EXPECT_EQ(agent_answer("exists"), "1") << "the set-up stays after a stop";
    EXPECT_EQ(agent_step({"stop"}).exit_code, 0) << "a second stop is no failure";
    std::printf("tunnel up, ping, down in %lld ms\n", static_cast<long long>(clock.elapsed()));
}

// What an ordinary account gets from the one-time set-up, run as root without pkexec (which passes the
// caller's uid in PKEXEC_UID): the helper refuses a file with a hook line and brings up a plain one.
TEST_F(LinuxTunnelEndToEnd, ThePrivilegedHelperChecksTheFileAgainBeforeWgQuickSeesIt) {
    REQUIRE_WIREGUARD_NETNS();
    net = std::make_unique<WireGuardNetns>();
    ASSERT_TRUE(net->ready()) << net->problem().toStdString();
    write_tunnel_file();

    LinuxTunnelGrantPlaces places;
    places.helper = app.filePath(QStringLiteral("system/libexec/veltrane-appsrv-tunnel"));
    places.grant_record = app.filePath(QStringLiteral("system/etc/veltrane-appsrv/tunnel-grant"));
    places.polkit_rule = app.filePath(QStringLiteral("system/etc/polkit-1/rules.d/50-veltrane-appsrv.rules"));
    places.system_tunnel_dir = app.filePath(QStringLiteral("system/etc/wireguard"));
    const QStringList setup =
        linux_tunnel_setup_arguments(places, net->agent_tunnel_interface(),
                                     SystemAccount{0, 0, QStringLiteral("root")}, tunnel_file(), false);
    ToolRun install;
    install.program = setup.first();
    install.arguments = setup.mid(1);
    ASSERT_EQ(run_tool(install).exit_code, 0);
    const auto helper = [&](const QString& action) {
        return net->run_in_agent({"env", "PKEXEC_UID=0", places.helper, action});
    };

    const QByteArray plain = read_all(tunnel_file());
    const QString marker = app.filePath(QStringLiteral("hook-ran"));
    QByteArray hostile = plain;
    hostile.replace("\n\n", "\nPostUp = touch " + marker.toUtf8() + "\n\n");
    write_file_atomically(tunnel_file(), hostile, true);
    const ToolResult refused = helper("up");
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_TRUE(refused.standard_error.contains("Zeile 4 hat nicht die erwartete Form."))
        << refused.standard_error.toStdString();
    EXPECT_FALSE(agent_interface_present());
    EXPECT_FALSE(QFileInfo::exists(marker));

    write_file_atomically(tunnel_file(), plain, true);
    const ToolResult up = helper("up");
    ASSERT_EQ(up.exit_code, 0) << up.standard_error.toStdString();
    const QString root_copy = places.system_tunnel_dir + "/" + net->agent_tunnel_interface() + ".conf";
    EXPECT_EQ(read_all(root_copy), plain);
    EXPECT_EQ(QFileInfo(root_copy).permissions() & QFileDevice::Permissions(0x7077),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(agent_answer("running"), "1");
    EXPECT_EQ(agent_step({"ping", WireGuardNetns::SERVER_OVERLAY_IP}).exit_code, 0)
        << "no answer over the tunnel";
    const ToolResult down = helper("down");
    EXPECT_EQ(down.exit_code, 0) << down.standard_error.toStdString();
    EXPECT_FALSE(agent_interface_present());
}

}  // namespace
