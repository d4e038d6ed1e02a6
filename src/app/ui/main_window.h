#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "app/platform_services.h"
#include "app/ui/app_widgets.h"
#include "settings/app_layout.h"
#include "settings/server_settings.h"
#include "settings/settings_records.h"

class AppTray;
class QPushButton;
struct DatabaseSubsystem;
struct ImportSubsystem;
struct InstanceSubsystem;
class VpnAgent;

// The main window and the composition root of the manager: it owns the settings and the subsystems,
// builds the widgets, arms the start-up timers, runs the supervision tick and the shutdown sequence.
// The subsystems are built from the platform services it is given and report to the user through them.
class App : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int SUPERVISION_INTERVAL_MS = 2000;

    App(const AppLayout& layout, bool start_in_tray, const PlatformServices& services);
    ~App() override;

    const AppLayout& layout() const { return layout_; }
    const PlatformServices& services() const { return services_; }
    UserInterface& ui() { return services_.ui; }
    const AppWidgets& widgets() const { return widgets_; }
    // The web instances: pools, Caddy, table, list commands and instance control.
    InstanceSubsystem& instance_subsystem() { return *instance_subsystem_; }
    // The MariaDB server and phpMyAdmin.
    DatabaseSubsystem& database_subsystem() { return *database_subsystem_; }
    // The VPN agent: vpn.ini, the tunnel and the controller.
    VpnAgent& vpn_agent() { return *vpn_agent_; }

    const QList<Instance>& instances() const { return server_settings_.instances(); }
    const DbSettings& db_settings() const { return server_settings_.db_settings(); }
    const QString& opcache_status_text() const { return opcache_status_text_; }
    bool start_in_tray() const { return start_in_tray_; }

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

    // Tray mode.
    void on_unmap();
    void hide_to_tray();
    void restore_from_tray();
    void exit_from_tray();
    AppTray* tray_icon() const { return tray_icon_.get(); }  // nullptr until the first hide to the tray

  signals:
    // The window is gone from the screen and every server is stopped; the event loop may end.
    void shutdown_complete();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // A command run by a control: an error escaping it ends that command only, like a timer callback.
    static std::function<void()> guarded(const QString& name, std::function<void()> command);
    void bind(QPushButton* button, std::function<void()> command);
    // Composes a subsystem into the window: its objects and its controls.
    void compose_database();
    // The VPN agent, composed before the instances, whose publishing reads its identity.
    void compose_vpn();
    void compose_instances();
    // The import drop folder, composed after the database and the instances it drives.
    void compose_import();
    void arm_startup_timers();
    void run_shutdown_steps();
    void stop_tray_icon();

    const AppLayout layout_;
    const PlatformServices services_;
    AppWidgets widgets_;

    QString opcache_status_text_;
    bool start_in_tray_ = false;
    ServerSettings server_settings_;

    std::unique_ptr<DatabaseSubsystem> database_subsystem_;
    std::unique_ptr<VpnAgent> vpn_agent_;
    std::unique_ptr<InstanceSubsystem> instance_subsystem_;
    std::unique_ptr<ImportSubsystem> import_subsystem_;
    std::unique_ptr<AppTray> tray_icon_;
    bool shutdown_started_ = false;
};
