#include "app/ui/instance_subsystem.h"

#include <QPushButton>
#include <QTreeWidget>

#include "app/ui/main_window.h"
#include "instances/ui/instance_dialog.h"
#include "platform/ui/desktop_url_opener.h"
#include "settings/port_probe.h"

InstanceSubsystem::InstanceSubsystem(App& app, QList<Instance>& instances, const DbSettings& db_settings)
    : firewall(make_system_caddy_firewall(app.layout())),
      pool(app.layout()),
      caddy(app.layout(), instances, pool, *firewall, runner),
      table_view(app.widgets().tree),
      table(instances, pool, table_view, app.ui()),
      url_opener(std::make_unique<DesktopUrlOpener>(app.ui())),
      edit_record([&app](const QString& title, const std::optional<Instance>& record) {
          return run_instance_dialog(&app, app.layout(), title, record);
      }),
      publisher(std::make_unique<UnavailableInstancePublisher>(app.ui())),
      control(
          app.layout(), instances, pool, caddy, table, app.ui(),
          [&app](int delay_ms, const QString& name, std::function<void()> callback) {
              app.arm_timer(delay_ms, name, std::move(callback));
          },
          [this](const QString& url) { url_opener->open_url(url); }, port_is_free),
      commands(app.layout(), instances, db_settings, control, table, app.ui(), *publisher,
               [this](const QString& title, const std::optional<Instance>& record) {
                   return edit_record(title, record);
               }) {}

void App::compose_instances() {
    instance_subsystem_ = std::make_unique<InstanceSubsystem>(*this, instances_, db_settings_);
    InstanceSubsystem& s = *instance_subsystem_;

    hooks_.refresh_table = [&s] { s.table.refresh_table(); };
    hooks_.poll_processes = [&s] { s.control.poll_processes(); };
    hooks_.start_instance = [&s](int position) { s.control.start_instance(position); };
    hooks_.running_instances = [&s] { return s.control.running_instances(); };
    hooks_.started_instances = [&s] { return s.control.started_instances(); };
    hooks_.stop_instance = [&s](int position) { s.control.stop_instance(position); };
    hooks_.reload_or_stop_local_caddy = [&s] { s.control.reload_or_stop_local_caddy(); };
    // The database services fill their steps of the supervision whenever they are composed.
    s.control.supervision.phpmyadmin = [this] {
        if (hooks_.poll_phpmyadmin) {
            hooks_.poll_phpmyadmin();
        }
    };
    s.control.supervision.database = [this] {
        if (hooks_.poll_database) {
            hooks_.poll_database();
        }
    };

    const auto bind = [this](QPushButton* button, std::function<void()> command) {
        connect(button, &QPushButton::clicked, this, guarded(button->objectName(), std::move(command)));
    };
    bind(widgets_.add_instance, [&s] { s.commands.add_instance(); });
    bind(widgets_.edit_instance, [&s] { s.commands.edit_instance(); });
    bind(widgets_.delete_instance, [&s] { s.commands.delete_instance(); });
    bind(widgets_.start_selected, [&s] { s.control.start_selected(); });
    bind(widgets_.stop_selected, [&s] { s.control.stop_selected(); });
    bind(widgets_.restart_selected, [&s] { s.control.restart_selected(); });
    bind(widgets_.open_selected, [&s] { s.control.open_selected(); });
    bind(widgets_.open_log, [&s] { s.control.open_log(); });
    new LeftDoubleClickFilter(widgets_.tree,
                              guarded(QStringLiteral("open_selected"), [&s] { s.control.open_selected(); }));
}
