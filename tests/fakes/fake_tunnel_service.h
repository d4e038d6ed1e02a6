/*
 * Plays a tunnel service from public fields that a test sets and reads. The operations first log
 * their call through record() and then read or change that state: starting and stopping flip it or
 * throw a queued error, while install and grant hand back a prepared result. One mutex guards the
 * call list and the running state.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

#include "vpn/tunnel_service.h"

// A tunnel service with scripted state and outcomes that records every operation. Queries may come from
// background threads, so it locks.
class FakeTunnelService : public TunnelService {
  public:
    QString service_name() const override { return QStringLiteral("WireGuardTunnel$veltrane-appserver"); }
    // The comma operator logs the call first and then returns the field.
    bool vpn_service_exists() override { return record("exists"), exists; }
    bool vpn_service_running() override {
        record("running");
        // Taken only after record() has returned, because record() locks the same non-recursive
        // mutex.
        const std::lock_guard lock(mutex);
        // With 2 left and running false, the first query returns false and the second flips the
        // state and returns true; at 0 the counting stops and the state stays.
        if (running_queries_left > 0 && --running_queries_left == 0) {
            running = !running;
        }
        return running;
    }
    void vpn_service_start() override {
        record("start");
        const std::lock_guard lock(mutex);
        // Each queued error serves one call, in order, and leaves running as it was: with one
        // error queued, the first start throws and the second succeeds.
        if (!start_errors.isEmpty()) {
            throw AppError(start_errors.takeFirst());
        }
        running = true;
    }
    void vpn_service_stop() override {
        record("stop");
        const std::lock_guard lock(mutex);
        if (!stop_errors.isEmpty()) {
            throw AppError(stop_errors.takeFirst());
        }
        running = false;
    }
    bool service_acl_contains_current_user() override { return record("acl"), acl_has_user; }
    OpResult install_wireguard_service_with_user_rights(const QString& tunnel_tool,
                                                        const QString& config_path) override {
        record("install " + tunnel_tool + " " + config_path);
        // A scripted failure changes nothing, so the service still counts as missing afterwards.
        if (install.ok) {
            const std::lock_guard lock(mutex);
            exists = true;
            running = true;
            acl_has_user = true;
        }
        return install;
    }
    OpResult grant_wireguard_service_user_rights() override {
        record("grant");
        if (grant.ok) {
            acl_has_user = true;
        }
        return grant;
    }

    QStringList calls() const {
        const std::lock_guard lock(mutex);
        return calls_;
    }
    // The calls other than the running queries, which background threads also make.
    QStringList actions() const {
        QStringList list = calls();
        list.removeAll(QStringLiteral("running"));
        return list;
    }

    bool exists = false;
    bool running = false;
    // When set, the running state flips after that many more queries (a service that takes its time).
    int running_queries_left = 0;
    bool acl_has_user = true;
    QStringList start_errors;
    QStringList stop_errors;
    OpResult install = OpResult::success();
    OpResult grant = OpResult::success();
    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex;

  private:
    void record(const QString& call) {
        const std::lock_guard lock(mutex);
        calls_.append(call);
    }
    QStringList calls_;
};
