#pragma once

#include "settings/app_layout.h"
#include "vpn/tunnel_service.h"

// Systems without a tunnel service of their own: it never exists and never runs, and setting it up is
// refused.
class NoTunnelService : public TunnelService {
  public:
    QString service_name() const override { return QStringLiteral("WireGuardTunnel$") + VPN_TUNNEL_NAME; }
    bool vpn_service_exists() override { return false; }
    bool vpn_service_running() override { return false; }
    void vpn_service_start() override { throw AppError(only_on_windows()); }
    void vpn_service_stop() override { throw AppError(only_on_windows()); }
    bool service_acl_contains_current_user() override { return false; }
    OpResult install_wireguard_service_with_user_rights(const QString&, const QString&) override {
        return OpResult::failure(only_on_windows());
    }
    OpResult grant_wireguard_service_user_rights() override { return OpResult::failure(only_on_windows()); }

    static QString only_on_windows() {
        return QStringLiteral("Diese Funktion ist nur unter Windows verfügbar.");
    }
};
