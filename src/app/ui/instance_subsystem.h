#pragma once

#include <QList>
#include <memory>

#include "instances/caddy_firewall.h"
#include "instances/instance_commands.h"
#include "instances/instance_control.h"
#include "instances/instance_publisher.h"
#include "instances/instance_table.h"
#include "instances/ui/instance_table_view.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "platform/tool_runner.h"
#include "platform/url_opener.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

class App;

// The web instances as the main window composes them: the worker pools and the Caddy front server, the
// instance table, the list commands and the instance control. Everything lives on the GUI thread and is
// owned by the window.
struct InstanceSubsystem {
    InstanceSubsystem(App& app, QList<Instance>& instances, const DbSettings& db_settings);

    std::unique_ptr<CaddyFirewall> firewall;
    ProcessToolRunner runner;
    PhpWorkerPool pool;
    LocalCaddyServer caddy;
    TreeInstanceTableView table_view;
    InstanceTable table;
    // Seams that tests replace: the browser and the editor.
    std::unique_ptr<UrlOpener> url_opener;
    EditInstanceRecord edit_record;
    std::unique_ptr<InstancePublisher> publisher;
    InstanceControl control;
    InstanceCommands commands;
};
