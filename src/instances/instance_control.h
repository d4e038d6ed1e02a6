#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "instances/instance_list.h"
#include "platform/restart_policy.h"
#include "settings/app_layout.h"
#include "settings/port_probe.h"
#include "settings/settings_records.h"

class InstanceTable;
class LocalCaddyServer;
class PhpWorkerPool;
class ScheduledJobs;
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
//
// Starts, stops and Caddy updates are commands that run one after the other without holding the GUI
// thread: a command returns at once, waits for its workers' start check and Caddy's tool runs while the
// event loop goes on, and reports as it goes. Commands given meanwhile wait for their turn.
class InstanceControl : public QObject, public IndexKeyedState {
    Q_OBJECT

  public:
    using PortProbe = std::function<bool(const QString& host, int port)>;
    // Who listens on a port the probe found taken.
    using PortHolderLookup = std::function<std::optional<PortOwner>(const QString& host, int port)>;

    static constexpr int REFRESH_AFTER_START_MS = 300;
    static constexpr int RESTART_DELAY_MS = 250;
    // Caddy that ends on its own while instances run is started again by supervision, after a failed
    // try 2 s and then 4 s later; after CADDY_RESTART_ATTEMPTS failed tries it is given up until the
    // user starts or stops an instance. A Caddy that ends within CADDY_QUICK_EXIT_MS of its restart counts
    // as a failed try.
    static constexpr int CADDY_RESTART_ATTEMPTS = 3;
    static constexpr int CADDY_RESTART_BACKOFF_MS = 2000;
    static constexpr int CADDY_QUICK_EXIT_MS = 5000;

    InstanceControl(const AppLayout& layout, const QList<Instance>& instances, PhpWorkerPool& pool,
                    ScheduledJobs& jobs, LocalCaddyServer& caddy, InstanceTable& table, UserInterface& ui,
                    TimerScheduler& scheduler, UrlOpener& url_opener, PortProbe port_probe,
                    PortHolderLookup port_holder = ::port_holder);

    void start_instance(int index);
    // The autostart announces how many starts it will give, then gives them one by one: their port
    // conflicts are shown together in one box once the last of them is through, the other failures as
    // with every start.
    void begin_autostart(int starts);
    void autostart_instance(int index);

    // Why inst cannot listen on its port, naming the holder (a running instance of this list first);
    // nothing when the port is free, or when the holder is the instance at editing itself, which is
    // stopped before its new record is stored. Throws AppError when its host cannot be probed.
    std::optional<QString> port_conflict(const Instance& inst,
                                         std::optional<int> editing = std::nullopt) const;
    void stop_instance(int index);

    void start_selected();
    void stop_selected();
    // Stops the selected instance and starts it again RESTART_DELAY_MS later, whatever the stop reported.
    void restart_selected();
    void open_selected();
    void open_log();

    // The instances' part of the supervision tick: worker pools the pool gave up on, then a Caddy that
    // exited on its own, which is started again; the table follows when either changed. A failing step
    // does not hold up the other.
    void poll_processes();

    // Instances have pools, but Caddy, which serves them, has ended on its own and is not back yet.
    bool caddy_outage() const { return caddy_outage_; }

    // At least one worker of index is alive.
    bool is_running(int index) const;
    // Indexes with at least one live worker, and indexes with a pool at all.
    QList<int> running_instances() const;
    QList<int> started_instances() const;

    // A command runs, waits for its turn, or waits for Caddy to follow its change.
    bool busy() const {
        return command_running_ || !waiting_.empty() || !parked_.empty() || !delivered_.empty();
    }
    // Runs report once every command given so far is done: at once when none is under way.
    void after_commands(std::function<void()> report);

    // Caddy follows the pools, as a command in turn with the others; a failure is only noted in the debug
    // output.
    void reload_or_stop_local_caddy();

    // The shutdown: drops the commands not yet done, stops every pool and then Caddy, holding the GUI
    // thread meanwhile. Throws AppError where Caddy cannot be stopped.
    void stop_all_instances();

    // Drops the pool of a removed instance; the pools and processes above it move down by one.
    void remove_instance_index(int index) override;

    // For each started instance, its first live worker (the same object the pool holds).
    const std::map<int, WorkerProcess*>& processes() const { return processes_; }

  signals:
    // From the first command given until the last one is done.
    void busy_changed(bool busy);

  private:
    struct Command {
        enum class Kind { Start, Stop, FollowCaddy, RestartCaddy };
        Kind kind;
        int index;
        bool autostart = false;
    };

    // A change whose Caddy step is left to the next change in the queue, and how it ends once Caddy has
    // followed (or not).
    struct ParkedChange {
        std::function<void(const std::optional<QString>& failure)> done;
        int index;
        bool autostart;
    };
    struct FollowedChange {
        ParkedChange change;
        std::optional<QString> failure;
    };

    void enqueue(Command command);
    void report_busy(bool busy);
    // Runs a step of the running command; one that breaks off with an error ends the command.
    void run_step(const std::function<void()>& step);
    void run_next();
    void run_command(const Command& command);
    // Ends the running command and starts the next.
    void finish_command();
    // One of the autostart's starts is through or dropped; after the last one the conflicts' box.
    void count_autostart_done();
    // The continuation of the running command when it comes back from a wait, unless the shutdown or a
    // removed instance has ended that command meanwhile.
    std::function<void()> continuation(std::function<void()> step);

    bool passes_start_checks(const Instance& inst);
    void begin_start(int index);
    void after_pool_check(const QString& name);
    void finish_start(const QString& name);
    // The pool goes, Caddy follows, then the box.
    void fail_start(const QString& message);
    void begin_stop(int index);
    // Caddy follows the pools after a stop; a failure only warns. Then stopped_status is shown.
    void follow_after_stop(const QString& stopped_status);
    // Caddy follows the pools for the running command and every parked one.
    void follow_caddy(std::function<void(const std::optional<QString>& failure)> done);
    // The same for a stop; when another stop waits right behind, this one parks instead and gives up its
    // turn, so a burst of stops costs Caddy one load. Their reports come in their order all the same, as
    // a stop says nothing before Caddy has followed.
    void follow_caddy_or_park(std::function<void(const std::optional<QString>& failure)> done);
    bool may_park() const;
    // Ends the running command's turn without its report, which comes once Caddy has followed.
    void yield_turn();
    // Drops the pools given up on; when a whole pool goes, Caddy follows.
    void supervise_pools(bool& changed);
    void supervise_caddy(bool& changed);
    void restart_caddy();
    // The third failed restart in a row: the status line and one box say so.
    void give_up_caddy(const QString& failure);
    // A start or stop has brought Caddy in line with the pools: supervision may restart it again.
    void caddy_follows_again();

    AppLayout layout_;
    const QList<Instance>& instances_;
    PhpWorkerPool& pool_;
    // Runs while the instance runs: begun once a start is through, ended with every way a pool goes.
    ScheduledJobs& jobs_;
    LocalCaddyServer& caddy_;
    InstanceTable& table_;
    UserInterface& ui_;
    TimerScheduler& scheduler_;
    UrlOpener& url_opener_;
    PortProbe port_probe_;
    PortHolderLookup port_holder_;
    std::map<int, WorkerProcess*> processes_;
    std::deque<Command> waiting_;
    std::vector<ParkedChange> parked_;
    // Reported one at a time, in order, before the next command of the queue.
    std::deque<FollowedChange> delivered_;
    bool command_running_ = false;
    bool reported_busy_ = false;
    std::vector<std::function<void()>> after_commands_;
    bool caddy_outage_ = false;
    RestartPolicy caddy_restarts_{CADDY_RESTART_ATTEMPTS, CADDY_RESTART_BACKOFF_MS, CADDY_QUICK_EXIT_MS};
    // The instance the running command works on; follows a removal like every index.
    int command_index_ = -1;
    bool command_autostart_ = false;
    // The autostart's starts not yet through, and the port conflicts of those that are ("„Shop“: ...").
    int autostarts_left_ = 0;
    QStringList autostart_port_conflicts_;
    // Counts the ends of commands, so a continuation that comes back after its command was ended drops.
    int command_generation_ = 0;
};
