/*
 * Builds the objects that manage the web instances and connects the table and its buttons to them.
 * Add, edit and delete go to the commands object; start, stop, restart, open and log go to
 * control, both working on the same settings and process pool. compose_instances() dereferences
 * vpn_agent_ and reads the table widget, so both must exist before it runs.
 */
#include "app/ui/instance_subsystem.h"

#include <QPointer>
#include <QTreeWidget>

#include "app/platform_services.h"
#include "app/ui/main_window.h"
#include "instances/ui/instance_dialog.h"
#include "settings/port_probe.h"
#include "settings/server_settings.h"
#include "vpn/vpn_agent.h"

namespace {

// What a publishing thread takes along: the agent's identity as it is when the thread starts.
PublishSnapshot publish_snapshot(const VpnAgent& agent) {
    // The values are copied on the calling thread, so later changes to the agent do not reach a
    // publish already under way. The id is trimmed; the token is passed as stored.
    return PublishSnapshot{agent.vpn_settings().agent_id.trimmed(), agent.vpn_settings().agent_token,
                           agent.vpn_wg_ip()};
}

ProxyChannel proxy_channel(const AppLayout& layout, const PlatformServices& services) {
    return ProxyChannel{ProxyTarget{layout.PROXY_API_HOST, layout.PROXY_API_PORT}, services.http_client,
                        services.tunnel_service, services.tool_runner, ProxyLog(layout.PROXY_API_LOG)};
}

}  // namespace

void WindowTimers::single_shot(int delay_ms, const QString& name, QObject* context,
                               std::function<void()> callback) {
    // The QPointer turns null when the context object is destroyed, so a timer that fires later
    // skips the callback. A null context means the callback never runs.
    app_.arm_timer(delay_ms, name, [context = QPointer<QObject>(context), callback = std::move(callback)] {
        if (context) {
            callback();
        }
    });
}

// Later members take references to earlier ones, for example caddy to pool and commands to list,
// control and publisher. C++ initializes in the order of declaration in the struct, so that order
// has to match these dependencies.
InstanceSubsystem::InstanceSubsystem(App& app, ServerSettings& settings, const PlatformServices& services,
                                     const VpnAgent& agent)
    : pool(app.layout()),
      caddy(app.layout(), settings.instances(), pool, services.firewall, *services.tool_runner),
      table_view(app.widgets().tree),
      table(settings.instances(), pool, table_view, services.ui),
      timers(app),
      control(app.layout(), settings.instances(), pool, caddy, table, services.ui, timers,
              services.url_opener, port_is_free),
      list(settings, control),
      publisher(services.ui, proxy_channel(app.layout(), services),
                [&agent] { return publish_snapshot(agent); }),
      commands(list, control, table, services.ui, publisher,
               [&app](const QString& title, const std::optional<Instance>& record) {
                   return run_instance_dialog(&app, app.layout(), title, record);
               }) {}

void App::compose_instances() {
    instance_subsystem_ =
        std::make_unique<InstanceSubsystem>(*this, server_settings_, services_, *vpn_agent_);
    // The handlers keep this reference, so the subsystem must stay in place as long as they can
    // fire.
    InstanceSubsystem& s = *instance_subsystem_;

    bind(widgets_.add_instance, [&s] { s.commands.add_instance(); });
    bind(widgets_.edit_instance, [&s] { s.commands.edit_instance(); });
    bind(widgets_.delete_instance, [&s] { s.commands.delete_instance(); });
    bind(widgets_.start_selected, [&s] { s.control.start_selected(); });
    bind(widgets_.stop_selected, [&s] { s.control.stop_selected(); });
    bind(widgets_.restart_selected, [&s] { s.control.restart_selected(); });
    bind(widgets_.open_selected, [&s] { s.control.open_selected(); });
    bind(widgets_.open_log, [&s] { s.control.open_log(); });
    // A double click in the table leads to the same operation as the open button.
    new LeftDoubleClickFilter(widgets_.tree,
                              guarded(QStringLiteral("open_selected"), [&s] { s.control.open_selected(); }));
}
