#pragma once

#include "instances/instance_commands.h"
#include "instances/instance_control.h"
#include "instances/instance_list.h"
#include "instances/instance_table.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "instances/ui/instance_table_view.h"
#include "platform/timer_scheduler.h"
#include "publish/proxy_publisher.h"

class App;
class ServerSettings;
struct PlatformServices;
class VpnAgent;

// The window's timers as a scheduler: each callback is guarded like every timer of the window and dropped
// once the shutdown has begun, or when its context is gone by then.
class WindowTimers : public TimerScheduler {
  public:
    explicit WindowTimers(App& app) : app_(app) {}

    void single_shot(int delay_ms, const QString& name, QObject* context,
                     std::function<void()> callback) override;

  private:
    App& app_;
};

// The web instances as the main window composes them: the worker pools and the Caddy front server, the
// instance table, the list commands, the instance control and the publishing of public addresses.
// Everything lives on the GUI thread and is owned by the window; the instance list is the one in the
// window's server settings, and publishing works with the identity of the VPN agent, which outlives it.
struct InstanceSubsystem {
    InstanceSubsystem(App& app, ServerSettings& settings, const PlatformServices& services,
                      const VpnAgent& agent);

    PhpWorkerPool pool;
    LocalCaddyServer caddy;
    TreeInstanceTableView table_view;
    InstanceTable table;
    WindowTimers timers;
    InstanceControl control;
    // The one writer of the window's instance list, for the list commands and the import alike.
    InstanceList list;
    ProxyPublisher publisher;
    InstanceCommands commands;
};
