#pragma once

#include "instances/instance_commands.h"
#include "instances/instance_control.h"
#include "instances/instance_table.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "publish/proxy_publisher.h"

class AppCore;
struct AppViews;
class ServerSettings;
struct PlatformServices;
class VpnAgent;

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
    InstanceControl control;
    ProxyPublisher publisher;
    InstanceCommands commands;
};
