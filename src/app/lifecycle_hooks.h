#pragma once

#include <QList>
#include <functional>

// The operations of the subsystems that the window's own lifecycle drives: filling the panels once the
// widgets exist, the start-up timers, the autostart step and the shutdown sequence. The window calls
// each entry at its place in the lifecycle; whoever owns the operation fills the entry when the window
// is composed. An entry left empty does nothing, and an empty query has nothing to report.
struct LifecycleHooks {
    // Right after the widgets are built.
    std::function<void()> refresh_table;
    std::function<void()> refresh_db_status;
    std::function<void()> refresh_vpn_status;

    // Start-up timers; periodic ones re-arm themselves through App::arm_timer.
    std::function<void()> process_import_files;
    std::function<void()> start_vpn_autoconnect;
    std::function<void()> vpn_heartbeat_tick;
    std::function<void()> vpn_overlay_keepalive_tick;
    std::function<void()> poll_processes;
    // Steps of poll_processes before it looks at the worker pools, in this order: each forgets its server
    // process once that has exited.
    std::function<void()> poll_phpmyadmin;
    std::function<void()> poll_database;

    // Autostart: the silent starts report only through their status texts.
    std::function<void()> start_database_silently;
    std::function<void()> start_phpmyadmin_silently;
    std::function<void(int position)> start_instance;

    // Shutdown.
    std::function<QList<int>()> running_instances;  // positions with at least one live worker
    std::function<QList<int>()> started_instances;  // positions that have workers, live or ended
    std::function<void(int position)> stop_instance;
    std::function<void()> reload_or_stop_local_caddy;
    // Stops the tunnel service when it exists and runs, waiting for it; keeps its own errors.
    std::function<void()> stop_vpn_service;
    std::function<void()> stop_phpmyadmin;
    std::function<void()> stop_database;
};
