#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <httplib.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "fakes/fake_controller.h"
#include "fakes/fake_proxy_api.h"
#include "platform/atomic_text_file.h"
#include "settings/config_store.h"
#include "support/agent_step_output.h"
#include "support/require_namespaces.h"
#include "support/require_runtime.h"
#include "support/test_files.h"
#include "support/wireguard_netns.h"
#include "vpn/linux_tunnel_service.h"

namespace {

const QString AGENT_OVERLAY_IP = QStringLiteral("10.66.0.7");
const QString AGENT_TOKEN = QStringLiteral("e2e-Token-0815");
const QString REGISTER = QStringLiteral("/api/agent/register");
const QString HEARTBEAT = QStringLiteral("/api/agent/heartbeat");
const QString PROXY_CHECK = QStringLiteral("/api/agent/proxy/check");
const QString PROXY_REGISTER = QStringLiteral("/api/agent/proxy/register");
const QString PROXY_UNREGISTER = QStringLiteral("/api/agent/proxy/unregister");

nlohmann::ordered_json json_of(const QByteArray& body) {
    return nlohmann::ordered_json::parse(body.toStdString(), nullptr, false);
}

#define REQUIRE_WIREGUARD_NETNS() REQUIRE_NAMESPACES(WireGuardNetns::missing_tool())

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

    // The manager's VPN agent, or its publishing, over the application folder app, one operation a step.
    ToolResult agent_operation(const QStringList& operation) {
        return agent_step(
            QStringList{QStringLiteral("agent"), app.path(), FakeHttpServer::vpn_server_ca_file()} +
            operation);
    }
    ToolResult publish_operation(const QStringList& operation) {
        return agent_step(QStringList{QStringLiteral("publish"), app.path(),
                                      FakeHttpServer::vpn_server_ca_file(), AGENT_OVERLAY_IP} +
                          operation);
    }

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

// The controller over https on the VPN server's underlay address, as the agent reaches it: a registration
// makes the agent's key a peer of the server for one overlay address, whose tunnel parameters it hands
// out; heartbeats are answered.
class TunnelController {
  public:
    explicit TunnelController(WireGuardNetns& net) : net_(net) {
        const bool joined = net.in_server_namespace([&] {
            try {
                controller = std::make_unique<FakeController>(FakeHttpServer::Tls::On,
                                                              WireGuardNetns::SERVER_UNDERLAY_IP,
                                                              QStringLiteral("vpn-server"));
            } catch (const std::exception& error) {
                problem = QString::fromUtf8(error.what());
            }
        });
        if (!joined) {
            problem = QStringLiteral("the server namespace could not be joined");
        }
        if (!controller) {
            return;
        }
        controller->answer(REGISTER,
                           {200, R"({"ok": true, "wg_ip": ")" + AGENT_OVERLAY_IP.toUtf8() + R"("})"});
        const nlohmann::ordered_json config = {
            {"ok", true},
            {"wg",
             {{"address", (AGENT_OVERLAY_IP + QStringLiteral("/24")).toStdString()},
              {"server_public_key", net.server_public_key().toStdString()},
              {"endpoint", net.server_endpoint().toStdString()},
              {"allowed_ips", WireGuardNetns::OVERLAY_SUBNET.toStdString()}}}};
        controller->answer(QStringLiteral("/api/agent/config"),
                           {200, QByteArray::fromStdString(config.dump())});
        controller->on_request([this](const FakeController::Request& request) {
            if (request.path != REGISTER) {
                return;
            }
            const auto body = json_of(request.body);
            const QString key = QString::fromStdString(body.value("public_key", std::string()));
            // A WireGuard key is 44 characters of base64; nothing else goes to wg.
            static const QRegularExpression plain_key(QStringLiteral("^[A-Za-z0-9+/]{43}=$"));
            if (plain_key.match(key).hasMatch() && net_.add_peer(key, AGENT_OVERLAY_IP)) {
                peers_added.fetch_add(1);
            }
        });
    }

    QString base_url() const { return controller->base_url(WireGuardNetns::SERVER_UNDERLAY_IP); }

    std::unique_ptr<FakeController> controller;
    std::atomic<int> peers_added{0};
    QString problem;

  private:
    WireGuardNetns& net_;
};

// The manager's whole VPN and publishing path in the agent namespace, against the controller and the proxy
// API in the server namespace, over the real tunnel.
TEST_F(LinuxTunnelEndToEnd, TheAgentRegistersConnectsPublishesOverTheTunnelAndDisconnects) {
    REQUIRE_WIREGUARD_NETNS();
    if (!FakeHttpServer::tls_available()) {
        GTEST_SKIP() << "this build's test servers have no TLS";
    }
    QElapsedTimer clock;
    clock.start();
    net = std::make_unique<WireGuardNetns>();
    ASSERT_TRUE(net->ready()) << net->problem().toStdString();
    TunnelController controller(*net);
    ASSERT_TRUE(controller.controller) << controller.problem.toStdString();

    const AppLayout layout(app.path());
    ASSERT_EQ(layout.VPN_TUNNEL_CONF, tunnel_file());
    create_working_folders(layout);
    VpnSettings settings;
    settings.enabled = true;
    settings.controller_url = controller.base_url() + QStringLiteral("/");
    settings.agent_token = AGENT_TOKEN;
    save_vpn_settings(layout, settings, app.filePath(QStringLiteral("token-key")));

    const ToolResult registered = agent_operation({QStringLiteral("register")});
    ASSERT_EQ(registered.exit_code, 0) << output_of(registered).toStdString();
    EXPECT_TRUE(lines_of(registered, QStringLiteral("status: "))
                    .contains(QStringLiteral("VPN-Agent registriert: ") + AGENT_OVERLAY_IP))
        << output_of(registered).toStdString();
    EXPECT_EQ(controller.peers_added.load(), 1);
    const QString agent_id = load_vpn_settings(layout, app.filePath(QStringLiteral("token-key"))).agent_id;
    EXPECT_FALSE(agent_id.isEmpty());
    const auto registration = controller.controller->requests_to(REGISTER);
    ASSERT_EQ(registration.size(), 1);
    EXPECT_EQ(registration[0].token, AGENT_TOKEN.toUtf8());
    EXPECT_EQ(QString::fromStdString(json_of(registration[0].body).value("public_key", std::string())),
              read_text(layout.VPN_PUBLIC_KEY).trimmed());
    // The secret key is the owner's alone; the public one is sent to anyone anyway.
    EXPECT_EQ(QFileInfo(layout.VPN_PRIVATE_KEY).permissions() & QFileDevice::Permissions(0x7077),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Connected, the window sends its first heartbeat and overlay keepalive.
    const ToolResult connected = agent_operation({QStringLiteral("connect")});
    ASSERT_EQ(connected.exit_code, 0) << output_of(connected).toStdString();
    EXPECT_TRUE(lines_of(connected, QStringLiteral("status: "))
                    .contains(QStringLiteral("VPN verbunden: ") + AGENT_OVERLAY_IP))
        << output_of(connected).toStdString();
    EXPECT_TRUE(QFileInfo(tunnel_file()).isFile());
    EXPECT_EQ(agent_answer("running"), "1");
    const QRegularExpression connected_panel(
        QStringLiteral("^Verbunden \\| %1 \\| Agent %2 \\| HB \\d\\d:\\d\\d:\\d\\d \\| Overlay OK "
                       "\\d\\d:\\d\\d:\\d\\d$")
            .arg(QRegularExpression::escape(AGENT_OVERLAY_IP), QRegularExpression::escape(agent_id)));
    EXPECT_TRUE(connected_panel.match(panel_of(connected)).hasMatch()) << output_of(connected).toStdString();
    const auto heartbeats = controller.controller->requests_to(HEARTBEAT);
    ASSERT_FALSE(heartbeats.isEmpty());
    const auto heartbeat = json_of(heartbeats.last().body);
    EXPECT_EQ(heartbeat.value("wg_running", false), true) << heartbeat.dump();
    EXPECT_EQ(QString::fromStdString(heartbeat.value("agent_id", std::string())), agent_id);

    // The proxy API in the overlay, on the server's WireGuard address.
    std::unique_ptr<FakeProxyApi> api;
    ASSERT_TRUE(net->in_server_namespace([&] {
        try {
            api = std::make_unique<FakeProxyApi>(PROXY_API_HOST, PROXY_API_PORT);
        } catch (const std::exception&) {
        }
    }));
    ASSERT_TRUE(api) << "the proxy API could not listen on " << PROXY_API_BASE.toStdString();
    const QString public_url = QStringLiteral("https://shop.") + PROXY_PUBLIC_DOMAIN;
    api->answer(PROXY_CHECK, {200, R"({"ok": true, "available": true})"});
    api->answer(PROXY_REGISTER, {200, R"({"ok": true, "url": ")" + public_url.toStdString() + R"("})"});
    api->answer(PROXY_UNREGISTER, {200, R"({"ok": true, "removed": true})"});

    const ToolResult published = publish_operation({"sync", "Shop", "8181", "Shop"});
    ASSERT_EQ(published.exit_code, 0) << output_of(published).toStdString();
    EXPECT_EQ(lines_of(published, QStringLiteral("url: ")), QStringList{public_url});
    EXPECT_EQ(api->paths(), (QStringList{PROXY_CHECK, PROXY_REGISTER}));
    const QString log = read_text(layout.PROXY_API_LOG);
    for (const QString& line :
         {QStringLiteral("CONNECTIVITY ping host=%1 ok=True").arg(PROXY_API_HOST),
          QStringLiteral("CONNECTIVITY tcp %1:%2 ok=True").arg(PROXY_API_HOST).arg(PROXY_API_PORT),
          QStringLiteral("PREFLIGHT ok=True message=VPN-Ziel erreichbar: %1:%2 (Ping und TCP OK)")
              .arg(PROXY_API_HOST)
              .arg(PROXY_API_PORT)}) {
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
    }
    const auto proxy_registration = api->requests().last();
    EXPECT_EQ(proxy_registration.token, AGENT_TOKEN);
    EXPECT_EQ(QString::fromStdString(proxy_registration.body.value("agent_id", std::string())), agent_id);
    EXPECT_EQ(proxy_registration.body.value("subdomain", std::string()), "shop");
    EXPECT_EQ(proxy_registration.body.value("target_port", 0), 8181);

    // Edited to no subdomain, the record is unpublished; a published one is unpublished when deleted.
    const ToolResult edited = publish_operation({"sync", "Shop", "8181", ""});
    ASSERT_EQ(edited.exit_code, 0) << output_of(edited).toStdString();
    EXPECT_EQ(lines_of(edited, QStringLiteral("url: ")), QStringList{QString()});
    EXPECT_EQ(api->paths().mid(2), QStringList{PROXY_UNREGISTER});
    const ToolResult blog = publish_operation({"sync", "Blog", "8282", "blog"});
    ASSERT_EQ(blog.exit_code, 0) << output_of(blog).toStdString();
    const ToolResult deleted = publish_operation({"unregister", "Blog"});
    EXPECT_EQ(deleted.exit_code, 0) << output_of(deleted).toStdString();
    EXPECT_EQ(api->paths().mid(3), (QStringList{PROXY_CHECK, PROXY_REGISTER, PROXY_UNREGISTER}));
    EXPECT_EQ(QString::fromStdString(api->requests().last().body.value("instance_name", std::string())),
              QStringLiteral("Blog"));
    api.reset();

    // Without the server's WireGuard the tunnel still runs, but the overlay gives no answer.
    net->stop_server_wireguard();
    const ToolResult unanswered = agent_operation({QStringLiteral("keepalive"), QStringLiteral("2")});
    EXPECT_EQ(unanswered.exit_code, 0) << output_of(unanswered).toStdString();
    EXPECT_TRUE(panel_of(unanswered).startsWith(QStringLiteral("Verbunden | ")));
    EXPECT_TRUE(panel_of(unanswered).endsWith(QStringLiteral(" | Overlay Fehler x2")))
        << output_of(unanswered).toStdString();

    const ToolResult disconnected = agent_operation({QStringLiteral("disconnect")});
    EXPECT_EQ(disconnected.exit_code, 0) << output_of(disconnected).toStdString();
    // The status line shows the disconnect under way, then its outcome.
    EXPECT_EQ(lines_of(disconnected, QStringLiteral("status: ")),
              QStringList({QStringLiteral("VPN wird getrennt..."), QStringLiteral("VPN getrennt.")}));
    EXPECT_EQ(panel_of(disconnected), QStringLiteral("Getrennt | Agent ") + agent_id);
    EXPECT_FALSE(agent_interface_present());
    std::printf("register, connect, publish, overlay lost, disconnect in %lld ms\n",
                static_cast<long long>(clock.elapsed()));
}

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

// The account path of the one-time set-up, for a real other account: a uid and gid that no account of
// this machine has. Nothing is created for it; what it owns lies in the test's folder and goes with it.
// The helper is run as root with PKEXEC_UID, as pkexec runs it.
class LinuxTunnelGrantEndToEnd : public LinuxTunnelEndToEnd {
  protected:
    void SetUp() override {
        places.helper = app.filePath(QStringLiteral("system/libexec/veltrane-appsrv-tunnel"));
        places.grant_record = app.filePath(QStringLiteral("system/etc/veltrane-appsrv/tunnel-grant"));
        places.polkit_rule =
            app.filePath(QStringLiteral("system/etc/polkit-1/rules.d/50-veltrane-appsrv.rules"));
        places.system_tunnel_dir = app.filePath(QStringLiteral("system/etc/wireguard"));
    }

    static SystemAccount unused_account() {
        for (long long id = 64700; id < 64800; ++id) {
            if (::getpwuid(static_cast<uid_t>(id)) == nullptr &&
                ::getgrgid(static_cast<gid_t>(id)) == nullptr) {
                return {id, id, QStringLiteral("vlt-account")};
            }
        }
        return {};
    }

    QString account_file() const { return app.filePath(QStringLiteral("account/veltrane-appserver.conf")); }
    QString root_copy() const {
        return places.system_tunnel_dir + QLatin1Char('/') + net->agent_tunnel_interface() +
               QStringLiteral(".conf");
    }

    // The account's tunnel file, its own and readable by it alone.
    void write_account_file(const QByteArray& content) {
        write_file_atomically(account_file(), content, true);
        ASSERT_EQ(::chown(account_file().toLocal8Bit().constData(), static_cast<uid_t>(account.uid),
                          static_cast<gid_t>(account.gid)),
                  0);
    }

    // Sets the network up, gives the account its folder and tunnel file and installs the grant for it.
    void install_grant() {
        account = unused_account();
        ASSERT_GT(account.uid, 0) << "no free uid and gid from 64700 on";
        // The account reaches its own folder through the test's folder, and nothing else in it.
        ASSERT_TRUE(QFile::setPermissions(app.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                          QFileDevice::ExeOther));
        ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("account")));
        ASSERT_EQ(::chown(app.filePath(QStringLiteral("account")).toLocal8Bit().constData(),
                          static_cast<uid_t>(account.uid), static_cast<gid_t>(account.gid)),
                  0);
        net = std::make_unique<WireGuardNetns>();
        ASSERT_TRUE(net->ready()) << net->problem().toStdString();
        write_tunnel_file();
        plain = read_all(tunnel_file());
        ASSERT_NO_FATAL_FAILURE(write_account_file(plain));
        const QStringList setup = linux_tunnel_setup_arguments(places, net->agent_tunnel_interface(), account,
                                                               account_file(), false);
        ToolRun install;
        install.program = setup.first();
        install.arguments = setup.mid(1);
        const ToolResult installed = run_tool(install);
        ASSERT_EQ(installed.exit_code, 0) << output_of(installed).toStdString();
    }

    ToolResult helper(const QString& action) {
        return net->run_in_agent({"env", "PKEXEC_UID=" + QString::number(account.uid), places.helper, action},
                                 30000);
    }

    SystemAccount account;
    LinuxTunnelGrantPlaces places;
    QByteArray plain;
};

struct RefusedFile {
    const char* label;
    QByteArray content;
    bool root_only;       // written by root for root alone
    const char* message;  // what the helper says
};

// The helper reads the file with the account's rights, checks it again and brings up its own root-only
// copy; down takes the interface down by name, so a hook that reached the copy after the check never
// runs; revoke leaves nothing behind.
TEST_F(LinuxTunnelGrantEndToEnd, TheHelperChecksTheAccountsFileAndTakesTheTunnelDownByName) {
    REQUIRE_WIREGUARD_NETNS();
    ASSERT_NO_FATAL_FAILURE(install_grant());
    const QString marker = app.filePath(QStringLiteral("hook-ran"));
    QByteArray hooked = plain;
    hooked.replace("\n\n", "\nPostUp = touch " + marker.toUtf8() + "\n\n");

    for (const RefusedFile& c : {
             RefusedFile{"hook line", hooked, false, "Zeile 4 hat nicht die erwartete Form."},
             RefusedFile{"not readable by the account", plain, true, "Sie kann nicht gelesen werden."},
             RefusedFile{"longer than 8192 bytes", plain + "#" + QByteArray(9000, 'x') + "\n", false,
                         "Die Datei muss genau neun Zeilen haben, jede mit einem Zeilenumbruch am Ende."},
         }) {
        if (c.root_only) {
            write_file_atomically(account_file(), c.content, true);
        } else {
            ASSERT_NO_FATAL_FAILURE(write_account_file(c.content));
        }
        const ToolResult refused = helper(QStringLiteral("up"));
        EXPECT_EQ(refused.exit_code, 4) << c.label;
        EXPECT_TRUE(refused.standard_error.contains(QString::fromUtf8(c.message)))
            << c.label << ": " << refused.standard_error.toStdString();
        EXPECT_FALSE(agent_interface_present()) << c.label;
        EXPECT_FALSE(QFileInfo::exists(root_copy())) << c.label;
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(QDir(places.system_tunnel_dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList())
        << "a refused up leaves no work folder";

    ASSERT_NO_FATAL_FAILURE(write_account_file(plain));
    const ToolResult up = helper(QStringLiteral("up"));
    ASSERT_EQ(up.exit_code, 0) << output_of(up).toStdString();
    EXPECT_EQ(read_all(root_copy()), plain);
    EXPECT_EQ(QFileInfo(root_copy()).ownerId(), 0u);
    EXPECT_EQ(QFileInfo(root_copy()).permissions() & QFileDevice::Permissions(0x7077),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(agent_step({"ping", WireGuardNetns::SERVER_OVERLAY_IP}).exit_code, 0)
        << "no answer over the tunnel";

    // Whatever was written to the copy after the check is never run by root.
    QByteArray tampered = plain;
    tampered.replace("\n\n", "\nPostDown = touch " + marker.toUtf8() + "\n\n");
    write_file_atomically(root_copy(), tampered, true);
    const ToolResult down = helper(QStringLiteral("down"));
    EXPECT_EQ(down.exit_code, 0) << output_of(down).toStdString();
    EXPECT_FALSE(agent_interface_present());
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(helper(QStringLiteral("down")).exit_code, 0) << "a second down is no failure";

    // Withdrawn while the tunnel is up: down, and the key's copy, the rule, the record and the helper gone.
    ASSERT_EQ(helper(QStringLiteral("up")).exit_code, 0);
    const ToolResult revoked = helper(QStringLiteral("revoke"));
    EXPECT_EQ(revoked.exit_code, 0) << output_of(revoked).toStdString();
    EXPECT_FALSE(agent_interface_present());
    for (const QString& path : {root_copy(), places.polkit_rule, places.grant_record, places.helper,
                                QFileInfo(places.grant_record).absolutePath()}) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
}

struct Theft {
    ToolResult result;
    QStringList taken;
    QString exit;
    QString core_limit;
};

// The account's attack on its own reader: replace its tunnel file by a FIFO, take every descriptor the
// reader holds, and after the check write a hook through any that is one of root's files; down would then
// run it as root.
TEST_F(LinuxTunnelGrantEndToEnd, NothingTheAccountRunsHoldsADescriptorOfRootsCopy) {
    REQUIRE_WIREGUARD_NETNS();
    ASSERT_NO_FATAL_FAILURE(install_grant());
    const QString content = app.filePath(QStringLiteral("plain.conf"));
    write_file_atomically(content, plain, true);
    const QString marker = app.filePath(QStringLiteral("hook-ran"));
    QByteArray hooked = plain;
    hooked.replace("\n\n", "\nPostDown = touch " + marker.toUtf8() + "\n\n");
    const QString replacement = app.filePath(QStringLiteral("hooked.conf"));
    write_file_atomically(replacement, hooked, true);
    const auto steal = [&](const QStringList& command) {
        Theft theft;
        theft.result =
            net->run_in_agent(QStringList{QStringLiteral(TUNNEL_DESCRIPTOR_THIEF),
                                          QString::number(account.uid), QString::number(account.gid),
                                          account_file(), content, replacement, QStringLiteral("--")} +
                                  command,
                              60000);
        theft.taken = lines_of(theft.result, QStringLiteral("taken: "));
        theft.exit = lines_of(theft.result, QStringLiteral("command exit: ")).value(0);
        theft.core_limit = lines_of(theft.result, QStringLiteral("reader core limit: ")).value(0);
        return theft;
    };

    // The thief at work on a reader whose output is one of root's files, as the helper's once was: this
    // shows it can take descriptors here, so that its empty hands below mean something.
    const QString exposed = app.filePath(QStringLiteral("root-owned/copy"));
    ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("root-owned")));
    const QString exposing_reader = app.filePath(QStringLiteral("exposing-reader.sh"));
    write_file_atomically(exposing_reader,
                          QStringLiteral("setpriv --reuid=%1 --regid=%2 --clear-groups -- head -c 8192 -- "
                                         "\"$1\" > \"$2\"\n")
                              .arg(account.uid)
                              .arg(account.gid)
                              .toUtf8());
    const Theft control = steal({QStringLiteral("/bin/sh"), exposing_reader, account_file(), exposed});
    if (control.result.exit_code == 77) {
        GTEST_SKIP() << "this kernel has no pidfd_getfd (Linux 5.6 or later), so the attack cannot be tried";
    }
    ASSERT_EQ(control.result.exit_code, 0) << output_of(control.result).toStdString();
    EXPECT_EQ(control.taken, QStringList{exposed}) << output_of(control.result).toStdString();
    EXPECT_EQ(control.core_limit, QStringLiteral("unlimited"));
    EXPECT_EQ(read_all(exposed), hooked) << "the thief rewrote the file through the taken descriptor";

    ASSERT_NO_FATAL_FAILURE(write_account_file(plain));
    const Theft attack = steal({places.helper, QStringLiteral("up")});
    ASSERT_EQ(attack.result.exit_code, 0) << output_of(attack.result).toStdString();
    EXPECT_EQ(attack.taken, QStringList()) << output_of(attack.result).toStdString();
    EXPECT_EQ(attack.exit, QStringLiteral("0")) << output_of(attack.result).toStdString();
    EXPECT_EQ(attack.core_limit, QStringLiteral("0")) << "the helper and all it starts write no core file";
    EXPECT_EQ(read_all(root_copy()), plain);
    EXPECT_TRUE(agent_interface_present());
    const ToolResult down = helper(QStringLiteral("down"));
    EXPECT_EQ(down.exit_code, 0) << output_of(down).toStdString();
    EXPECT_FALSE(agent_interface_present());
    EXPECT_FALSE(QFileInfo::exists(marker));
}

}  // namespace
