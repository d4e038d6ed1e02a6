#pragma once

#include <QString>

#include "platform/app_error.h"

// The WireGuard tunnel that carries the VPN overlay. It runs outside the manager (a Windows service of
// WireGuard for Windows, a wg-quick interface on Linux) and outlives it; the manager only queries, starts
// and stops it, and sets it up once with a single elevation prompt. Queries may be made from background
// threads, so implementations keep no state that a query changes.
class TunnelService {
  public:
    virtual ~TunnelService() = default;

    // The name messages give the service ("WireGuardTunnel$veltrane-appserver" on Windows).
    virtual QString service_name() const = 0;

    virtual bool vpn_service_exists() = 0;
    // One fresh query each call; nothing is cached.
    virtual bool vpn_service_running() = 0;
    // Both throw AppError with the German message; "already running" / "not running" count as success.
    virtual void vpn_service_start() = 0;
    virtual void vpn_service_stop() = 0;

    // Whether the user who runs the manager holds the right to start and stop the service without
    // elevation.
    virtual bool service_acl_contains_current_user() = 0;
    // The one-time set-up of a missing service: install it from the tunnel file and grant the user the
    // right, under one elevation prompt. tunnel_tool is the tunnel manager the lookup found
    // (wireguard.exe, wg-quick), possibly the copy in the application directory; an implementation that
    // runs the tool with more rights than the user's takes the system's own installation instead.
    virtual OpResult install_wireguard_service_with_user_rights(const QString& tunnel_tool,
                                                                const QString& config_path) = 0;
    // Repairs the right on a service that exists.
    virtual OpResult grant_wireguard_service_user_rights() = 0;
};

class Clock;

// Queries the service every 250 ms until it runs (or no longer runs) as wanted or timeout_s seconds have
// passed; one last query after the deadline decides. A timeout of 0 makes exactly one query.
bool wait_for_vpn_service_state(TunnelService& service, Clock& clock, bool running = true,
                                int timeout_s = 15);
