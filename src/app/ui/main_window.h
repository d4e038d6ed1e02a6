#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "app/ui/app_widgets.h"
#include "app/lifecycle_hooks.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

class AppTray;
struct DatabaseSubsystem;
class ImportFolder;
struct InstanceSubsystem;
class MessageBoxUi;
class TimerScheduler;
class UserInterface;

// The main window and the composition root of the manager: it owns the settings records and the
// subsystems, builds the widgets, arms the start-up timers and runs the shutdown sequence. Subsystems
// take part in the lifecycle through hooks(); they report to the user through ui().
class App : public QMainWindow {
    Q_OBJECT

  public:
    // ui_override: nullptr installs the message-box interface; scheduler: nullptr uses Qt's timers.
    App(const AppLayout& layout, bool start_in_tray, UserInterface* ui_override = nullptr,
        TimerScheduler* scheduler = nullptr);
    ~App() override;

    const AppLayout& layout() const { return layout_; }
    UserInterface& ui() { return *ui_; }
    LifecycleHooks& hooks() { return hooks_; }
    const AppWidgets& widgets() const { return widgets_; }
    // The web instances: pools, Caddy, table, list commands and instance control.
    InstanceSubsystem& instance_subsystem() { return *instance_subsystem_; }
    // The MariaDB server and phpMyAdmin.
    DatabaseSubsystem& database_subsystem() { return *database_subsystem_; }

    const QList<Instance>& instances() const { return instances_; }
    const DbSettings& db_settings() const { return db_settings_; }
    const VpnSettings& vpn_settings() const { return vpn_settings_; }
    const QString& opcache_status_text() const { return opcache_status_text_; }
    bool start_in_tray() const { return start_in_tray_; }

    // Runs callback once on the GUI thread after delay_ms. An error escaping it ends only that
    // callback; once the shutdown sequence has begun, callbacks that come due are dropped.
    void arm_timer(int delay_ms, const QString& name, std::function<void()> callback);

    // Starts the services marked for autostart: the database at once, phpMyAdmin 250 ms later and the
    // autostart instances from 500 ms on, 250 ms apart.
    void start_autostart_services();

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
    void create_ui();
    // A command run by a control: an error escaping it ends that command only, like a timer callback.
    static std::function<void()> guarded(const QString& name, std::function<void()> command);
    // Composes a subsystem into the window: its objects, its lifecycle hooks and its controls.
    void compose_instances();
    void compose_database();
    // The import drop folder, composed after the instances and the database it drives.
    void compose_import();
    void arm_startup_timers();
    void run_shutdown_steps();
    void stop_tray_icon();

    const AppLayout layout_;
    std::unique_ptr<MessageBoxUi> own_ui_;
    UserInterface* ui_;
    TimerScheduler* scheduler_;
    LifecycleHooks hooks_;
    AppWidgets widgets_;

    QString opcache_status_text_;
    bool start_in_tray_ = false;
    QList<Instance> instances_;
    DbSettings db_settings_;
    VpnSettings vpn_settings_;

    std::unique_ptr<DatabaseSubsystem> database_subsystem_;
    std::unique_ptr<InstanceSubsystem> instance_subsystem_;
    std::unique_ptr<ImportFolder> import_folder_;
    std::unique_ptr<AppTray> tray_icon_;
    bool shutdown_started_ = false;
};
