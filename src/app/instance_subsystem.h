#pragma once

#include "instances/instance_commands.h"
#include "instances/instance_control.h"
#include "instances/instance_list.h"
#include "instances/instance_table.h"
#include "instances/job_process.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "platform/timer_scheduler.h"
#include "publish/proxy_publisher.h"

class AppCore;
struct AppViews;
class ServerSettings;
struct PlatformServices;
class VpnAgent;

// The core's timers as a scheduler: each callback is guarded like every timer of the core and dropped
// once the shutdown has begun, or when its context is gone by then.
class CoreTimers : public TimerScheduler {
  public:
    explicit CoreTimers(AppCore& core) : core_(core) {}

    void single_shot(int delay_ms, const QString& name, QObject* context,
                     std::function<void()> callback) override;

  private:
    AppCore& core_;
};

// The web instances as the application core composes them: the worker pools and the Caddy front
// server, the instance table, the list commands, the instance control and the publishing of public
// addresses. Everything lives on the GUI thread and is owned by the core; the instance list is the one
// in the core's server settings, the table's view and the editor are the window's, and publishing works
// with the identity of the VPN agent; all of them outlive it.
struct InstanceSubsystem {
    InstanceSubsystem(AppCore& core, ServerSettings& settings, const PlatformServices& services,
                      const VpnAgent& agent, AppViews views);

    PhpWorkerPool pool;
    LocalCaddyServer caddy;
    InstanceTable table;
    CoreTimers timers;
    // The scheduled jobs of the running instances, which the instance control begins and ends.
    ServerJobLauncher job_launcher;
    ScheduledJobs jobs;
    InstanceControl control;
    // The one writer of the core's instance list, for the list commands and the import alike.
    InstanceList list;
    ProxyPublisher publisher;
    InstanceCommands commands;
};
