#pragma once

#include <QStringList>
#include <atomic>

#include "vpn/tunnel_service.h"

// A tunnel service whose state the test sets; it counts the queries, which may come from any thread.
class FakeTunnelService : public TunnelService {
  public:
    QString service_name() const override { return QStringLiteral("WireGuardTunnel$veltrane-appserver"); }
    bool vpn_service_exists() override { return exists; }
    bool vpn_service_running() override {
        ++running_queries;
        return running;
    }
    void vpn_service_start() override { running = true; }
    void vpn_service_stop() override { running = false; }
    bool service_acl_contains_current_user() override { return granted; }
    OpResult install_wireguard_service_with_user_rights(const QString&, const QString&) override {
        exists = true;
        granted = true;
        return OpResult::success();
    }
    OpResult grant_wireguard_service_user_rights() override {
        granted = true;
        return OpResult::success();
    }

    std::atomic<bool> exists{false};
    std::atomic<bool> running{false};
    std::atomic<bool> granted{false};
    std::atomic<int> running_queries{0};
};
