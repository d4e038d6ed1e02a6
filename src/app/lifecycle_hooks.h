#pragma once

#include <functional>

// The VPN agent's part of the window's lifecycle: the panel once the widgets exist, its start-up timers
// and its shutdown step. The window calls each entry at its place in the lifecycle; an entry left empty
// does nothing. The instances and the database services are called directly.
struct LifecycleHooks {
    // Right after the widgets are built.
    std::function<void()> refresh_vpn_status;

    // Start-up timers; periodic ones re-arm themselves through App::arm_timer.
    std::function<void()> start_vpn_autoconnect;
    std::function<void()> vpn_heartbeat_tick;
    std::function<void()> vpn_overlay_keepalive_tick;

    // Shutdown: stops the tunnel service when it exists and runs, waiting for it; keeps its own errors.
    std::function<void()> stop_vpn_service;
};
