/*
 * Builds the manager's subsystems at start, supervises their servers while it runs and stops them
 * at the end. The constructor composes the subsystems, fills the panels and arms one-shot timers,
 * which start the autostart services and the recurring poll_processes tick. Delayed work goes
 * through arm_timer, which drops it once shutdown_started_ is set. on_close sets that flag, runs
 * the stop steps and emits shutdown_complete.
 */
#include "app/app_core.h"

#include <algorithm>

#include "app/database_subsystem.h"
#include "app/import_subsystem.h"
#include "app/instance_subsystem.h"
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

}  // namespace

// Members are initialised in the order of their declaration in the class; layout_ must stay before
// server_settings_, which is built from it.
AppCore::AppCore(const AppLayout& layout, bool start_in_tray, const PlatformServices& services,
                 AppViews views)
    : layout_(layout), services_(services), server_settings_(layout_) {
    // The managed block is brought up to date before the probe reads it; how that went is not shown.
    ensure_opcache_config(layout_);
    opcache_status_text_ = detect_opcache_status(layout_, *services_.tool_runner);
    start_in_tray_ = start_in_tray;

    compose_database();
    compose_vpn();
    compose_instances(std::move(views));
    compose_import();
    // A panel that cannot be filled keeps its first text; the window still comes up.
    run_guarded(QStringLiteral("refresh_table"), [this] { instance_subsystem_->table.refresh_table(); });
    run_guarded(QStringLiteral("refresh_db_status"),
                [this] { database_subsystem_->db_server.refresh_db_status(); });
    run_guarded(QStringLiteral("refresh_vpn_status"), [this] { vpn_agent_->refresh_vpn_status(); });

    arm_startup_timers();
    if (start_in_tray_) {
        // Deferred because the owner can connect to the signal only after the constructor has
        // returned.
        arm_timer(150, QStringLiteral("hide_to_tray"), [this] { emit hide_to_tray_requested(); });
    }
}

// Defined here, where the subsystem types are complete; the header only declares them, and
// unique_ptr needs the full type to delete. Members are destroyed in reverse order, so import and
// instances go before the VPN agent and the database they were wired to.
AppCore::~AppCore() = default;

QString AppCore::runtime_panel_text() const {
    return QStringLiteral("OPcache: %1 | Webserver: Caddy + FastCGI | Worker/Instanz: %2")
        .arg(opcache_status_text_, QString::number(PHP_FCGI_WORKERS));
}

std::function<void()> AppCore::guarded(const QString& name, std::function<void()> command) {
    return [name, command = std::move(command)] { run_guarded(name, command); };
}

void AppCore::arm_timer(int delay_ms, const QString& name, std::function<void()> callback) {
    services_.scheduler.single_shot(delay_ms, name, this, [this, name, callback = std::move(callback)] {
        // The flag is checked when the timer is due, not when it is armed, so timers set before
        // the shutdown are covered as well.
        if (!shutdown_started_) {
            run_guarded(name, callback);
        }
    });
}

// Counted from here, autostart begins at 500 ms, phpMyAdmin follows at 750 and three autostart
// instances at 1000, 1250 and 1500. The import at 1400 ms would then come due between the second
// and the third instance.
void AppCore::arm_startup_timers() {
    arm_timer(500, QStringLiteral("start_autostart_services"), [this] { start_autostart_services(); });
    arm_timer(1400, QStringLiteral("process_import_files"),
              [this] { import_subsystem_->folder.process_import_files(); });
    arm_timer(1800, QStringLiteral("start_vpn_autoconnect"), [this] { vpn_agent_->start_vpn_autoconnect(); });
    // The two VPN monitors re-arm themselves from their finish.
    arm_timer(3000, QStringLiteral("vpn_heartbeat_tick"), [this] { vpn_agent_->vpn_heartbeat_tick(); });
    arm_timer(5000, QStringLiteral("vpn_overlay_keepalive_tick"),
              [this] { vpn_agent_->vpn_overlay_keepalive_tick(); });
    arm_timer(SUPERVISION_INTERVAL_MS, QStringLiteral("poll_processes"), [this] { poll_processes(); });
}

void AppCore::start_autostart_services() {
    const DbSettings& db = server_settings_.db_settings();
    if (db.database_enabled && db.database_autostart) {
        // The daily dump needs the server up, so it follows the start.
        database_subsystem_->db_server.start_database(true, [this](bool started) {
            // This callback does not pass through arm_timer, so it checks the flag itself.
            if (started && !shutdown_started_) {
                database_subsystem_->backups.back_up_daily();
            }
        });
    }
    if (db.phpmyadmin_enabled && db.phpmyadmin_autostart) {
        arm_timer(250, QStringLiteral("start_phpmyadmin"),
                  [this] { database_subsystem_->pma.start_phpmyadmin(true); });
    }
    const QList<Instance>& instances = server_settings_.instances();
    instance_subsystem_->control.begin_autostart(int(std::count_if(
        instances.begin(), instances.end(), [](const Instance& inst) { return inst.autostart; })));
    int delay_ms = 500;
    for (int index = 0; index < int(instances.size()); ++index) {
        if (!instances[index].autostart) {
            continue;
        }
        arm_timer(delay_ms, QStringLiteral("start_instance"),
                  [this, index] { instance_subsystem_->control.autostart_instance(index); });
        // Only armed instances use up a slot: autostart flags yes, no, yes give 500 and 750 ms.
        delay_ms += 250;
    }
}

void AppCore::poll_processes() {
    // Supervision shows nothing: a step that fails is noted in the debug output and the others go on.
    run_guarded(QStringLiteral("poll_processes phpmyadmin"),
                [this] { database_subsystem_->pma.poll_process(); });
    run_guarded(QStringLiteral("poll_processes database"),
                [this] { database_subsystem_->db_server.poll_process(); });
    run_guarded(QStringLiteral("poll_processes instances"),
                [this] { instance_subsystem_->control.poll_processes(); });
    // Re-armed after the work, so the pause counts from the end of a tick. Once the shutdown has
    // begun, the due tick is dropped, and the chain ends with it.
    arm_timer(SUPERVISION_INTERVAL_MS, QStringLiteral("poll_processes"), [this] { poll_processes(); });
}

void AppCore::on_close(bool force) {
    if (shutdown_started_) {
        return;
    }
    // A failed query counts as no running instance, so it cannot keep the program from closing.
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
    // Set before the steps, so that a timer coming due meanwhile starts nothing and a second
    // on_close returns at once.
    shutdown_started_ = true;
    run_shutdown_steps();
    emit shutdown_complete();
}

// The order matters at the end: phpMyAdmin is stopped before the database it works on, and the
// database goes last.
void AppCore::run_shutdown_steps() {
    // A failing step does not hold up the next; each subsystem reports or keeps its own errors.
    run_guarded(QStringLiteral("stop_all_instances"),
                [this] { instance_subsystem_->control.stop_all_instances(); });
    run_guarded(QStringLiteral("stop_tunnel_for_shutdown"),
                [this] { vpn_agent_->stop_tunnel_for_shutdown(); });
    run_guarded(QStringLiteral("stop_phpmyadmin"), [this] { database_subsystem_->pma.stop_phpmyadmin(); });
    run_guarded(QStringLiteral("stop_database"),
                [this] { database_subsystem_->db_server.stop_database_and_wait(); });
}
