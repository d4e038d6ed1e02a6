// Runs one step of the manager's own VPN code inside the network namespace it is started in (the test
// starts it with "ip netns exec" in the agent namespace of WireGuardNetns).
//
//   vpn_agent_steps TUNNEL_FILE INTERFACE exists|running   prints 1 or 0
//   vpn_agent_steps TUNNEL_FILE INTERFACE start|stop|install
//   vpn_agent_steps TUNNEL_FILE INTERFACE ping HOST [SOURCE]
//
// Exit code 0 on success (ping: an answer came back), 1 on a failure with its message on stderr, 2 on a
// usage error, 3 when the namespace has a default route: then it refuses to run at all, so that nothing
// it does can leave the test's namespaces.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "platform/app_error.h"
#include "platform/ping.h"
#include "platform/tool_runner.h"
#include "vpn/linux_tunnel_service.h"

namespace {

int fail(const QString& message, int code) {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return code;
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
    LinuxTunnelService tunnel(runner, args[0], tools, current_system_account(), args[1]);
    const QString& command = args[2];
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
