/*
 * Builds the services for the web instances as one object and connects them to each other, to the
 * core's settings and timers and to the VPN agent. The agent has to exist before compose_instances
 * runs, since it is dereferenced there.
 */
#include "app/instance_subsystem.h"

#include <QPointer>

#include "app/app_core.h"
#include "app/platform_services.h"
#include "settings/port_probe.h"
#include "settings/server_settings.h"
#include "vpn/vpn_agent.h"

namespace {

// What a publishing thread takes along: the agent's identity as it is when the thread starts.
PublishSnapshot publish_snapshot(const VpnAgent& agent) {
    // Copies the values, so the publishing thread does not read the agent's settings while the GUI
    // thread may change them.
    return PublishSnapshot{agent.vpn_settings().agent_id.trimmed(), agent.vpn_settings().agent_token,
                           agent.vpn_wg_ip()};
}

ProxyChannel proxy_channel(const AppLayout& layout, const PlatformServices& services) {
    return ProxyChannel{ProxyTarget{layout.PROXY_API_HOST, layout.PROXY_API_PORT}, services.http_client,
                        services.tunnel_service, services.tool_runner, ProxyLog(layout.PROXY_API_LOG)};
}

}  // namespace

void CoreTimers::single_shot(int delay_ms, const QString& name, QObject* context,
                             std::function<void()> callback) {
    // The QPointer turns null when the context is destroyed, which drops the callback. A null
    // context passed in has the same effect, so the callback would never run.
    core_.arm_timer(delay_ms, name, [context = QPointer<QObject>(context), callback = std::move(callback)] {
        if (context) {
            callback();
        }
    });
}

// Members are built in the order the struct declares them. The table's callback reaches control,
// which is built later, so it must not be called before then. The publisher likewise asks the
// agent for its identity at each call, not here.
InstanceSubsystem::InstanceSubsystem(AppCore& core, ServerSettings& settings,
                                     const PlatformServices& services, const VpnAgent& agent, AppViews views)
    : pool(core.layout()),
      caddy(core.layout(), settings.instances(), pool, services.firewall, services.tool_runner),
      table(settings.instances(), pool, views.instance_table, services.ui,
            [this] { return control.caddy_outage(); }),
      timers(core),
      jobs(core.layout(), timers, job_launcher),
      control(core.layout(), settings.instances(), pool, jobs, caddy, table, services.ui, timers,
              services.url_opener, port_is_free),
      list(settings, control),
      publisher(services.ui, proxy_channel(core.layout(), services),
                [&agent] { return publish_snapshot(agent); }),
      commands(list, control, table, services.ui, publisher, std::move(views.edit_instance_record)) {}

void AppCore::compose_instances(AppViews views) {
    instance_subsystem_ = std::make_unique<InstanceSubsystem>(*this, server_settings_, services_, *vpn_agent_,
                                                              std::move(views));
}
