// Runs one step of the manager's own VPN code inside the network namespace it is started in (the test
// starts it with "ip netns exec" in the agent namespace of WireGuardNetns).
//
//   vpn_agent_steps TUNNEL_FILE INTERFACE exists|running   prints 1 or 0
//   vpn_agent_steps TUNNEL_FILE INTERFACE start|stop|install
//   vpn_agent_steps TUNNEL_FILE INTERFACE ping HOST [SOURCE]
//
// The VPN agent and publishing over an application folder (APP_DIR; the token's key in APP_DIR/token-key,
// TUNNEL_FILE its tunnel file), with the real HTTP client trusting CA_FILE besides the system's roots:
//
//   vpn_agent_steps TUNNEL_FILE INTERFACE agent APP_DIR CA_FILE register|connect|disconnect
//   vpn_agent_steps TUNNEL_FILE INTERFACE agent APP_DIR CA_FILE keepalive COUNT
//   vpn_agent_steps TUNNEL_FILE INTERFACE publish APP_DIR CA_FILE WG_IP sync NAME PORT SUBDOMAIN
//   vpn_agent_steps TUNNEL_FILE INTERFACE publish APP_DIR CA_FILE WG_IP unregister NAME
//
// An agent step runs the agent's operation with a real event loop and prints what the user would have
// seen, one item a line: "status: TEXT", "box: KIND | TITLE | TEXT" (line breaks as "\n") and last
// "panel: TEXT", the VPN panel's text. connect also sends the first heartbeat and overlay keepalive, as
// the window does once connected; keepalive runs COUNT keepalives in turn. A publish step prints
// "url: URL" or "error: KIND: MESSAGE".
//
// Exit code 0 on success (ping: an answer came back), 1 on a failure with its message on stderr, 2 on a
// usage error, 3 when the namespace has a default route: then it refuses to run at all, so that nothing
// it does can leave the test's namespaces.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/app_error.h"
#include "platform/http_client.h"
#include "platform/ping.h"
#include "platform/tool_runner.h"
#include "publish/instance_sync.h"
#include "publish/publish_error.h"
#include "settings/config_store.h"
#include "support/recording_ui.h"
#include "vpn/linux_tunnel_service.h"
#include "vpn/vpn_agent.h"
#include "vpn/vpn_workflow_wait.h"

namespace {

constexpr int WAIT_MS = 20000;

int fail(const QString& message, int code) {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return code;
}

void print_line(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString one_line(QString text) {
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

// Runs the event loop until done or the time limit; whether done.
bool process_until(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < WAIT_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// Counts the panel's renderings, so a step can wait for a background result to arrive.
class StepUi : public RecordingUi {
  public:
    void set_vpn_status(const QString& text) override {
        RecordingUi::set_vpn_status(text);
        ++panel_renderings;
    }
    int panel_renderings = 0;
};

struct AgentPlace {
    QString tunnel_file;
    QString interface_name;
    QString app_dir;
    QString ca_file;
    QString token_key_folder() const { return app_dir + QStringLiteral("/token-key"); }
};

// The services a running program has, with this test's tunnel interface and authority.
VpnServices agent_services(const AgentPlace& place, const LinuxTunnelTools& tools) {
    const AppLayout layout(place.app_dir);
    auto runner = std::make_shared<ProcessToolRunner>();
    struct Tunnel {
        Tunnel(const AgentPlace& place, const LinuxTunnelTools& tools)
            : service(runner, place.tunnel_file, tools, current_system_account(), place.interface_name) {}
        ProcessToolRunner runner;
        LinuxTunnelService service;
    };
    auto tunnel = std::make_shared<Tunnel>(place, tools);
    return system_vpn_services(layout, runner, std::shared_ptr<TunnelService>(tunnel, &tunnel->service),
                               std::make_shared<CurlHttpClient>(HttpLimits{}, place.ca_file),
                               std::make_shared<SteadyClock>());
}

// The panel shows the service state the agent learned in the background: asks again until it has learned
// the expected one.
bool learn_running_state(VpnAgent& agent, bool expected) {
    QElapsedTimer asked;
    asked.start();
    agent.refresh_vpn_status();
    return process_until([&] {
        if (asked.elapsed() > 100) {
            agent.refresh_vpn_status();
            asked.restart();
        }
        return agent.vpn_running_cached() == expected;
    });
}

// Runs one background operation of the agent and waits for its result to reach the panel.
bool run_tick(VpnAgent& agent, StepUi& ui, void (VpnAgent::*tick)()) {
    const int before = ui.panel_renderings;
    (agent.*tick)();
    return process_until([&] { return ui.panel_renderings > before; });
}

int agent_step(const AgentPlace& place, const LinuxTunnelTools& tools, const QStringList& action) {
    const VpnServices services = agent_services(place, tools);
    StepUi ui;
    VpnAgent agent(services, ui, qt_timer_scheduler(), place.token_key_folder());
    bool ok = learn_running_state(agent, services.tunnel->vpn_service_running());

    const QString name = action.value(0);
    if (name == QStringLiteral("register")) {
        ok = ok && register_and_wait(agent);
    } else if (name == QStringLiteral("connect")) {
        ok = ok && connect_and_wait(agent) && learn_running_state(agent, true) &&
             run_tick(agent, ui, &VpnAgent::vpn_heartbeat_tick) &&
             run_tick(agent, ui, &VpnAgent::vpn_overlay_keepalive_tick);
    } else if (name == QStringLiteral("keepalive") && action.size() == 2) {
        for (int count = action[1].toInt(); ok && count > 0; --count) {
            ok = run_tick(agent, ui, &VpnAgent::vpn_overlay_keepalive_tick);
        }
    } else if (name == QStringLiteral("disconnect")) {
        disconnect_and_wait(agent);
        ok = ok && learn_running_state(agent, false);
    } else {
        return fail(QStringLiteral("unknown agent step: ") + action.join(QLatin1Char(' ')), 2);
    }
    for (const QString& status : ui.status_history) {
        print_line(QStringLiteral("status: ") + status);
    }
    for (const RecordingUi::Box& box : ui.boxes) {
        print_line(QStringLiteral("box: %1 | %2 | %3").arg(box.kind, box.title, one_line(box.text)));
    }
    agent.refresh_vpn_status();
    print_line(QStringLiteral("panel: ") + ui.vpn_status);
    return ok ? 0 : fail(QStringLiteral("the step failed or did not finish in time"), 1);
}

int publish_step(const AgentPlace& place, const LinuxTunnelTools& tools, const QString& wg_ip,
                 const QStringList& action) {
    const VpnServices services = agent_services(place, tools);
    const VpnSettings settings = load_vpn_settings(services.layout, place.token_key_folder());
    const ProxyChannel channel{ProxyTarget{services.layout.PROXY_API_HOST, PROXY_API_PORT}, services.http,
                               services.tunnel, services.runner, ProxyLog(services.layout.PROXY_API_LOG)};
    const InstanceSync sync(channel,
                            PublishSnapshot{settings.agent_id.trimmed(), settings.agent_token, wg_ip});
    Instance inst;
    inst.name = action.value(1);
    inst.webroot = QStringLiteral("instances/") + inst.name;
    try {
        if (action.value(0) == QStringLiteral("sync") && action.size() == 4) {
            inst.port = action[2].toInt();
            inst.proxy_subdomain = action[3];
            print_line(QStringLiteral("url: ") + sync.sync_instance_proxy(inst).proxy_url);
            return 0;
        }
        if (action.value(0) == QStringLiteral("unregister") && action.size() == 2) {
            sync.unregister_instance_proxy(inst);
            return 0;
        }
    } catch (const PublishError& error) {
        print_line(QStringLiteral("error: %1: %2").arg(error.kind(), one_line(error.message())));
        return 1;
    }
    return fail(QStringLiteral("unknown publish step: ") + action.join(QLatin1Char(' ')), 2);
}

bool has_default_route(ToolRunner& runner, const QString& ip) {
    for (const char* family : {"-4", "-6"}) {
        ToolRun run;
        run.program = ip;
        run.arguments = {QString::fromLatin1(family), QStringLiteral("route"), QStringLiteral("show"),
                         QStringLiteral("default")};
        const ToolResult result = runner.run(run);
        if (result.exit_code != 0 || !result.standard_output.trimmed().isEmpty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        return fail(QStringLiteral("usage: vpn_agent_steps TUNNEL_FILE INTERFACE COMMAND [ARGS]"), 2);
    }
    ProcessToolRunner runner;
    LinuxTunnelTools tools;
    tools.wg_quick = QStringLiteral("/usr/bin/wg-quick");
    tools.wg = QStringLiteral("/usr/bin/wg");
    if (has_default_route(runner, tools.ip)) {
        return fail(QStringLiteral("refusing to run: this network namespace has a default route"), 3);
    }
    const QString& command = args[2];
    if (command == QStringLiteral("agent") && args.size() >= 6) {
        const int code = agent_step({args[0], args[1], args[3], args[4]}, tools, args.mid(5));
        // The agent's last service-state query may still run on its detached thread: end without tearing
        // down what it uses.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    if (command == QStringLiteral("publish") && args.size() >= 7) {
        return publish_step({args[0], args[1], args[3], args[4]}, tools, args[5], args.mid(6));
    }
    LinuxTunnelService tunnel(runner, args[0], tools, current_system_account(), args[1]);
    try {
        if (command == QStringLiteral("exists") || command == QStringLiteral("running")) {
            const bool yes = command == QStringLiteral("exists") ? tunnel.vpn_service_exists()
                                                                 : tunnel.vpn_service_running();
            std::printf("%d\n", yes ? 1 : 0);
            return 0;
        }
        if (command == QStringLiteral("start")) {
            tunnel.vpn_service_start();
            return 0;
        }
        if (command == QStringLiteral("stop")) {
            tunnel.vpn_service_stop();
            return 0;
        }
        if (command == QStringLiteral("install")) {
            const OpResult result =
                tunnel.install_wireguard_service_with_user_rights(tools.wg_quick, args[0]);
            return result.ok ? 0 : fail(result.message, 1);
        }
        if (command == QStringLiteral("ping") && args.size() >= 4) {
            return ping_once(runner, args[3], args.value(4)).answered ? 0 : 1;
        }
    } catch (const AppError& error) {
        return fail(error.message(), 1);
    }
    return fail(QStringLiteral("unknown command: ") + command, 2);
}
