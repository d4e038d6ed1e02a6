#pragma once

#include <memory>

#include "instances/instance_commands.h"
#include "instances/instance_control.h"
#include "instances/instance_publisher.h"
#include "instances/instance_table.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "instances/ui/instance_table_view.h"

class App;
class ServerSettings;
struct PlatformServices;

// The web instances as the main window composes them: the worker pools and the Caddy front server, the
// instance table, the list commands and the instance control. Everything lives on the GUI thread and is
// owned by the window; the instance list is the one in the window's server settings.
struct InstanceSubsystem {
    InstanceSubsystem(App& app, ServerSettings& settings, const PlatformServices& services);

    PhpWorkerPool pool;
    LocalCaddyServer caddy;
    TreeInstanceTableView table_view;
    InstanceTable table;
    InstanceControl control;
    const std::unique_ptr<InstancePublisher> publisher;
    InstanceCommands commands;
};
