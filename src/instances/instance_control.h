#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "instances/instance_list.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

class InstanceTable;
class LocalCaddyServer;
class PhpWorkerPool;
class TimerScheduler;
class UrlOpener;
class UserInterface;
class WorkerProcess;

// The address under which an instance is opened and its port probed: "0.0.0.0", "::" and an empty host
// listen on every interface and are reached through 127.0.0.1.
QString instance_local_host(const QString& host);

// "http://{host}:{port}" for the browser, with an IPv6 literal in brackets.
QString instance_url(const Instance& inst);

// Starting, stopping and supervising instances: the worker pools, the shared Caddy front server and the
// toolbar commands that work on the selected instance. Lives on the GUI thread and reports only through
// the status line and message boxes; no command fails towards its caller.
class InstanceControl : public IndexKeyedState {
  public:
    using PortProbe = std::function<bool(const QString& host, int port)>;

    static constexpr int REFRESH_AFTER_START_MS = 300;
    static constexpr int RESTART_DELAY_MS = 250;

    InstanceControl(const AppLayout& layout, const QList<Instance>& instances, PhpWorkerPool& pool,
                    LocalCaddyServer& caddy, InstanceTable& table, UserInterface& ui,
                    TimerScheduler& scheduler, UrlOpener& url_opener, PortProbe port_probe);

    void start_instance(int index);
    void stop_instance(int index);

    void start_selected();
    void stop_selected();
    // Stops the selected instance and starts it again RESTART_DELAY_MS later, whatever the stop reported.
    void restart_selected();
    void open_selected();
    void open_log();

    // The instances' part of the supervision tick: worker pools the pool gave up on, then a Caddy that
    // exited on its own; the table follows when either changed. A failing step does not hold up the other.
    void poll_processes();

    // At least one worker of index is alive.
    bool is_running(int index) const;
    // Indexes with at least one live worker, and indexes with a pool at all.
    QList<int> running_instances() const;
    QList<int> started_instances() const;

    // Caddy follows the pools; throws AppError where starting or reloading fails.
    void reload_or_stop_local_caddy();

    // Drops the pool of a removed instance; the pools and processes above it move down by one.
    void remove_instance_index(int index) override;

    // For each started instance, its first live worker (the same object the pool holds).
    const std::map<int, WorkerProcess*>& processes() const { return processes_; }

  private:
    bool passes_start_checks(const Instance& inst);
    void launch(int index, const Instance& inst);
    // Drops the pools given up on; when a whole pool goes, Caddy follows (throws AppError like it).
    void supervise_pools(bool& changed);
    // Caddy follows the pools after a stop; a failure only warns.
    void update_caddy_after_stop();

    AppLayout layout_;
    const QList<Instance>& instances_;
    PhpWorkerPool& pool_;
    LocalCaddyServer& caddy_;
    InstanceTable& table_;
    UserInterface& ui_;
    TimerScheduler& scheduler_;
    UrlOpener& url_opener_;
    PortProbe port_probe_;
    std::map<int, WorkerProcess*> processes_;
    // Ends the timers armed here together with the control.
    QObject timer_context_;
};
