#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/platform_services.h"
#include "instances/instance_commands.h"
#include "settings/app_layout.h"
#include "settings/server_settings.h"
#include "settings/settings_records.h"

struct DatabaseSubsystem;
struct ImportSubsystem;
struct InstanceSubsystem;
class InstanceTableView;
class VpnAgent;

// What only the window can give the core: the instance table as it shows the rows, and the instance
// editor, which opens over the window.
struct AppViews {
    InstanceTableView& instance_table;
    EditInstanceRecord edit_instance_record;
};

// The application core of the manager: it owns the settings and the subsystems, arms the start-up
// timers, runs the supervision tick and the shutdown sequence. It knows no widgets; the window builds
// the controls over it, shows what it reports and holds the tray. Everything here lives on the GUI
// thread; the subsystems are built from the platform services and report to the user through them.
class AppCore : public QObject {
    Q_OBJECT

  public:
    static constexpr int SUPERVISION_INTERVAL_MS = 2000;

    // Ensures and probes OPcache, loads the settings, composes the subsystems, fills the table and
    // the panels, and arms the start-up timers.
    AppCore(const AppLayout& layout, bool start_in_tray, const PlatformServices& services, AppViews views);
    ~AppCore() override;

    const AppLayout& layout() const { return layout_; }
    const PlatformServices& services() const { return services_; }
    UserInterface& ui() { return services_.ui; }
    ServerSettings& server_settings() { return server_settings_; }
    // The web instances: pools, Caddy, table, list commands and instance control.
    InstanceSubsystem& instance_subsystem() { return *instance_subsystem_; }
    // The MariaDB server and phpMyAdmin.
    DatabaseSubsystem& database_subsystem() { return *database_subsystem_; }
    // The import drop folder.
    ImportSubsystem& import_subsystem() { return *import_subsystem_; }
    // The VPN agent: vpn.ini, the tunnel and the controller.
    VpnAgent& vpn_agent() { return *vpn_agent_; }
    // The local host name, as registration sends it and the VPN settings dialog proposes it.
    const QString& vpn_host_name() const { return vpn_host_name_; }

    const QList<Instance>& instances() const { return server_settings_.instances(); }
    const DbSettings& db_settings() const { return server_settings_.db_settings(); }
    const QString& opcache_status_text() const { return opcache_status_text_; }
    // The text of the runtime panel, set once when the window is built.
    QString runtime_panel_text() const;
    bool start_in_tray() const { return start_in_tray_; }

    // A command run by a control or a callback of the event loop: an error escaping it ends that
    // command only.
    static std::function<void()> guarded(const QString& name, std::function<void()> command);

    // Runs callback once on the GUI thread after delay_ms. An error escaping it ends only that
    // callback; once the shutdown sequence has begun, callbacks that come due are dropped.
    void arm_timer(int delay_ms, const QString& name, std::function<void()> callback);

    // Starts the services marked for autostart: the database at once, phpMyAdmin 250 ms later and the
    // autostart instances from 500 ms on, 250 ms apart.
    void start_autostart_services();

    // The supervision tick: phpMyAdmin, the database, then the instances, each forgetting a server that
    // ended on its own; re-arms itself whatever a step did.
    void poll_processes();

    // The shutdown sequence. Without force, running instances are first confirmed by a question; "Nein"
    // leaves everything as it was. Emits shutdown_complete() at its end.
    void on_close(bool force);
    bool shutdown_started() const { return shutdown_started_; }

  signals:
    // 150 ms after a start with the tray flag: the window goes to the notification area.
    void hide_to_tray_requested();
    // Every server is stopped; the window may go and the event loop end. Connected directly, so the
    // window's own last steps run before on_close() returns.
    void shutdown_complete();

  private:
    // Composes a subsystem: its objects, wired to those composed before it.
    void compose_database();
    // The VPN agent, composed before the instances, whose publishing reads its identity.
    void compose_vpn();
    void compose_instances(AppViews views);
    // The import drop folder, composed after the database and the instances it drives.
    void compose_import();
    void arm_startup_timers();
    void run_shutdown_steps();

    const AppLayout layout_;
    const PlatformServices services_;

    QString opcache_status_text_;
    bool start_in_tray_ = false;
    ServerSettings server_settings_;

    std::unique_ptr<DatabaseSubsystem> database_subsystem_;
    std::unique_ptr<VpnAgent> vpn_agent_;
    QString vpn_host_name_;
    std::unique_ptr<InstanceSubsystem> instance_subsystem_;
    std::unique_ptr<ImportSubsystem> import_subsystem_;
    bool shutdown_started_ = false;
};
