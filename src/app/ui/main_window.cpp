#include "app/ui/main_window.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QPushButton>

#include "app/ui/app_tray.h"
#include "app/ui/database_subsystem.h"
#include "app/ui/instance_subsystem.h"
#include "database/import_folder.h"
#include "php/opcache.h"
#include "platform/guarded_call.h"
#include "platform/timer_scheduler.h"
#include "platform/user_interface.h"
#include "vpn/vpn_agent.h"

namespace {

// A query that fails is taken as having found nothing.
QList<int> query_indexes(const QString& what, const std::function<QList<int>()>& query) {
    QList<int> indexes;
    run_guarded(what, [&] { indexes = query(); });
    return indexes;
}

QString runtime_panel_text(const QString& opcache_status) {
    return QStringLiteral("OPcache: %1 | Webserver: Caddy + FastCGI | Worker/Instanz: %2")
        .arg(opcache_status, QString::number(PHP_FCGI_WORKERS));
}

}  // namespace

App::App(const AppLayout& layout, bool start_in_tray, const PlatformServices& services)
    : QMainWindow(nullptr), layout_(layout), services_(services), server_settings_(layout_) {
    // The managed block is brought up to date before the probe reads it; how that went is not shown.
    ensure_opcache_config(layout_);
    opcache_status_text_ = detect_opcache_status(layout_, *services_.tool_runner);
    start_in_tray_ = start_in_tray;

    setWindowTitle(APP_NAME);
    resize(1080, 680);
    setMinimumSize(850, 480);

    widgets_ = build_app_widgets(*this, runtime_panel_text(opcache_status_text_));
    // Subsystems are composed once the widgets they drive exist and before the panels are filled.
    compose_database();
    compose_vpn();
    compose_instances();
    compose_import();
    // A panel that cannot be filled keeps its first text; the window still comes up.
    run_guarded(QStringLiteral("refresh_table"), [this] { instance_subsystem_->table.refresh_table(); });
    run_guarded(QStringLiteral("refresh_db_status"),
                [this] { database_subsystem_->db_server.refresh_db_status(); });
    run_guarded(QStringLiteral("refresh_vpn_status"), [this] { vpn_agent_->refresh_vpn_status(); });

    arm_startup_timers();
    if (start_in_tray_) {
        arm_timer(150, QStringLiteral("hide_to_tray"), [this] { hide_to_tray(); });
    }
}

App::~App() = default;

std::function<void()> App::guarded(const QString& name, std::function<void()> command) {
    return [name, command = std::move(command)] { run_guarded(name, command); };
}

void App::bind(QPushButton* button, std::function<void()> command) {
    connect(button, &QPushButton::clicked, this, guarded(button->objectName(), std::move(command)));
}

void App::arm_timer(int delay_ms, const QString& name, std::function<void()> callback) {
    services_.scheduler.single_shot(delay_ms, name, this, [this, name, callback = std::move(callback)] {
        if (!shutdown_started_) {
            run_guarded(name, callback);
        }
    });
}

void App::arm_startup_timers() {
    arm_timer(500, QStringLiteral("start_autostart_services"), [this] { start_autostart_services(); });
    arm_timer(1400, QStringLiteral("process_import_files"),
              [this] { import_folder_->process_import_files(); });
    arm_timer(1800, QStringLiteral("start_vpn_autoconnect"), [this] { vpn_agent_->start_vpn_autoconnect(); });
    // The two VPN monitors re-arm themselves from their finish.
    arm_timer(3000, QStringLiteral("vpn_heartbeat_tick"), [this] { vpn_agent_->vpn_heartbeat_tick(); });
    arm_timer(5000, QStringLiteral("vpn_overlay_keepalive_tick"),
              [this] { vpn_agent_->vpn_overlay_keepalive_tick(); });
    arm_timer(SUPERVISION_INTERVAL_MS, QStringLiteral("poll_processes"), [this] { poll_processes(); });
}

void App::start_autostart_services() {
    const DbSettings& db = server_settings_.db_settings();
    if (db.database_enabled && db.database_autostart) {
        database_subsystem_->db_server.start_database(true);
    }
    if (db.phpmyadmin_enabled && db.phpmyadmin_autostart) {
        arm_timer(250, QStringLiteral("start_phpmyadmin"),
                  [this] { database_subsystem_->pma.start_phpmyadmin(true); });
    }
    const QList<Instance>& instances = server_settings_.instances();
    int delay_ms = 500;
    for (int index = 0; index < int(instances.size()); ++index) {
        if (!instances[index].autostart) {
            continue;
        }
        arm_timer(delay_ms, QStringLiteral("start_instance"),
                  [this, index] { instance_subsystem_->control.start_instance(index); });
        delay_ms += 250;
    }
}

void App::poll_processes() {
    // Supervision shows nothing: a step that fails is noted in the debug output and the others go on.
    run_guarded(QStringLiteral("poll_processes phpmyadmin"),
                [this] { database_subsystem_->pma.poll_process(); });
    run_guarded(QStringLiteral("poll_processes database"),
                [this] { database_subsystem_->db_server.poll_process(); });
    run_guarded(QStringLiteral("poll_processes instances"),
                [this] { instance_subsystem_->control.poll_processes(); });
    arm_timer(SUPERVISION_INTERVAL_MS, QStringLiteral("poll_processes"), [this] { poll_processes(); });
}

void App::on_close(bool force) {
    if (shutdown_started_) {
        return;
    }
    if (!force && !query_indexes(QStringLiteral("running_instances"), [this] {
                       return instance_subsystem_->control.running_instances();
                   }).isEmpty()) {
        const bool stop_all =
            ui().ask_yes_no(QStringLiteral("Beenden"), QStringLiteral("Es laufen noch PHP-Instanzen.\n\n"
                                                                      "Alle stoppen und Programm beenden?"));
        // A forced shutdown may have run while the question was open.
        if (!stop_all || shutdown_started_) {
            return;
        }
    }
    shutdown_started_ = true;
    run_shutdown_steps();
    hide();
    emit shutdown_complete();
}

void App::run_shutdown_steps() {
    // A failing step does not hold up the next; each subsystem reports or keeps its own errors.
    InstanceControl& control = instance_subsystem_->control;
    const QList<int> started = query_indexes(QStringLiteral("started_instances"),
                                             [&control] { return control.started_instances(); });
    for (int index : started) {
        run_guarded(QStringLiteral("stop_instance"), [&control, index] { control.stop_instance(index); });
    }
    run_guarded(QStringLiteral("reload_or_stop_local_caddy"),
                [&control] { control.reload_or_stop_local_caddy(); });
    run_guarded(QStringLiteral("stop_tunnel_for_shutdown"),
                [this] { vpn_agent_->stop_tunnel_for_shutdown(); });
    run_guarded(QStringLiteral("stop_phpmyadmin"), [this] { database_subsystem_->pma.stop_phpmyadmin(); });
    run_guarded(QStringLiteral("stop_database"), [this] { database_subsystem_->db_server.stop_database(); });
    stop_tray_icon();
}

void App::stop_tray_icon() {
    if (tray_icon_) {
        run_guarded(QStringLiteral("tray"), [this] { tray_icon_->stop(); });
    }
}

void App::closeEvent(QCloseEvent* event) {
    // The window goes away only through the shutdown sequence, which ends the event loop itself.
    if (shutdown_started_) {
        event->accept();
        return;
    }
    event->ignore();
    on_close(false);
}

void App::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        on_unmap();
    }
}

void App::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (event->spontaneous()) {
        on_unmap();
    }
}

void App::on_unmap() {
    // Minimising reports both a state change and a hide; the second hide_to_tray changes nothing.
    if (isMinimized()) {
        arm_timer(100, QStringLiteral("hide_to_tray"), [this] { hide_to_tray(); });
    }
}

void App::hide_to_tray() {
    if (!AppTray::is_available()) {
        return;
    }
    hide();
    if (!tray_icon_) {
        tray_icon_ = std::make_unique<AppTray>();
        connect(tray_icon_.get(), &AppTray::open_requested, this, &App::restore_from_tray,
                Qt::QueuedConnection);
        connect(tray_icon_.get(), &AppTray::exit_requested, this, &App::exit_from_tray, Qt::QueuedConnection);
    }
    tray_icon_->show_once();
}

void App::restore_from_tray() {
    showNormal();
    raise();
    activateWindow();
}

void App::exit_from_tray() {
    on_close(true);
}
