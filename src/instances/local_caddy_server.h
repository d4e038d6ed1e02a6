#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "instances/caddy_admin.h"
#include "instances/caddy_firewall.h"
#include "instances/php_worker_pool.h"
#include "platform/server_holder.h"
#include "platform/tool_runner.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

// How long Caddy keeps trying the other workers of an instance while one is briefly gone (restarting
// after its request quota), and how often it looks. A restarted php-cgi listens again after about 20 ms;
// looking every 10 ms rather than 50 ms halves the worst latencies while workers come and go.
inline constexpr const char* CADDY_LB_TRY_DURATION = "1s";
inline constexpr const char* CADDY_LB_TRY_INTERVAL = "10ms";

// Windows answers a connection to a port nobody listens on only after about 2 s (it sends the SYN again
// after each reset), so the port of a worker that left after its quota would hold a request past any
// short try duration. Caddy gives up such a dial after CADDY_PORT_DIAL_TIMEOUT and tries another worker,
// for CADDY_PORT_TRY_DURATION in all, which also outlasts the refusal when the instance has one worker.
inline constexpr const char* CADDY_PORT_DIAL_TIMEOUT = "300ms";
inline constexpr const char* CADDY_PORT_TRY_DURATION = "3s";

// The lines of a php_fastcgi block that deal requests to the workers and try again while one is gone.
QStringList caddy_worker_balancing_lines(FcgiListening listening);

// Each instance's access log is rolled over at this size, and so many old files are kept.
inline constexpr const char* CADDY_ACCESS_LOG_ROLL_SIZE = "10MiB";
inline constexpr int CADDY_ACCESS_LOG_ROLL_KEEP = 5;

// "caddy.exe wurde nicht gefunden. ..." with the expected path.
QString caddy_not_found_message(const AppLayout& layout);

// The root path as the Caddyfile quotes it: resolved below BASE_DIR, absolute with links resolved, forward
// slashes, double quotes escaped.
QString caddy_escape_path(const AppLayout& layout, const QString& webroot);

// Where Caddy reaches the workers of every active instance (one with a pool), by index, in Caddy's form
// (PhpWorkerPool::fcgi_upstreams).
std::map<int, QStringList> active_fcgi_upstreams(const PhpWorkerPool& pool);

// The Caddyfile text for the given active instances (lines ended by "\n"), with the URL paths of the
// folders each refuses (denied_folders.h) and the snippet file each imports (an existing
// instance_caddy_snippet_path), by index. An instance's own denied paths are refused like its folders.
// Throws AppError for a bind address, web root, front controller, denied path or snippet path that could
// change the file's meaning.
QString caddy_config_text(const AppLayout& layout, const QList<Instance>& instances,
                          const std::map<int, QStringList>& active_upstreams,
                          const std::map<int, QStringList>& denied_folders = {},
                          const std::map<int, QString>& snippet_files = {});

// The one local Caddy front server that serves every running instance. Lives on the GUI thread; reads the
// instance list and the worker pools it is given (both must outlive it) and owns the Caddy process and its
// log.
//
// Following the pools takes three steps: the plan and the Caddyfile's text on the GUI thread, the tool
// runs and the file (firewall, writing, validate before a start, the load into a running Caddy through its
// admin endpoint, stop, a leftover Caddy) on a background thread, and the start or stop of the process on
// the GUI thread again. The blocking forms run them in a row; follow_pools lets the event loop run
// meanwhile.
class LocalCaddyServer : public ServerHolder {
  public:
    static constexpr int TOOL_TIMEOUT_MS = 20000;
    // A Caddy just started counts as started once its admin endpoint answers with the configuration;
    // one that lives this long counts as started too, and an exit within it fails the start.
    static constexpr int START_CHECK_MS = 500;
    static constexpr int STOP_WAIT_MS = 5000;

    // How a follow ended: empty when Caddy does what the pools need, else the message.
    using FollowDone = std::function<void(const std::optional<QString>& failure)>;

    LocalCaddyServer(const AppLayout& layout, const QList<Instance>& instances, const PhpWorkerPool& pool,
                     std::shared_ptr<CaddyFirewall> firewall, std::shared_ptr<ToolRunner> runner);
    ~LocalCaddyServer();

    QString log_path() const;

    // Writes CADDY_CONFIG_FILE anew. Throws AppError for a site value that could change the file's
    // meaning, or when the file cannot be written.
    void generate_local_caddy_config();
    // Throws AppError when Caddy rejects the file.
    void validate_local_caddy_config();
    // After success Caddy runs with the current file (reloaded or started); throws AppError otherwise.
    void ensure_local_caddy_running();
    // Caddy follows the pools: reload or start while any pool exists, else stop. Throws only where
    // ensure_local_caddy_running does.
    void reload_or_stop_local_caddy();
    // reload_or_stop_local_caddy without holding the GUI thread; done runs on it afterwards. A blocking
    // step called meanwhile (the shutdown) takes over: the follow then ends without calling done.
    void follow_pools(FollowDone done);

    // The Caddy process the manager started, or null; it may have exited on its own.
    ServerProcess* caddy_process() const { return server_.get(); }
    bool caddy_log_open() const { return caddy_log_open_; }

    // Supervision: forgets a Caddy that has exited on its own (the log stays open). True when it did.
    bool clear_exited_process();

  private:
    struct FollowPlan;
    struct FollowWork;

    ToolRun caddy_command(const QString& verb) const;
    // The first step; throws AppError where Caddy cannot follow (no program, a Caddyfile that cannot be
    // written).
    FollowPlan plan_follow(bool pools_wanted);
    // The background step, on the plan's values only; a failure lands in the result.
    static FollowWork run_follow_work(const FollowPlan& plan, ToolRunner& runner, CaddyFirewall& firewall);
    // The last step; throws AppError with the failure of the work or of the process start.
    void apply_follow(const FollowPlan& plan, const FollowWork& work);
    void run_blocking(bool pools_wanted);
    void start_caddy();
    // Throws AppError when the Caddy just started has ended again.
    void check_caddy_started();
    void stop_caddy(const ServerProcess::EndRequest& end_request);
    // Caddy writes its process id there at its start.
    QString pid_file_path() const;

    AppLayout layout_;
    const QList<Instance>& instances_;
    const PhpWorkerPool& pool_;
    std::shared_ptr<CaddyFirewall> firewall_;
    std::shared_ptr<ToolRunner> runner_;
    bool caddy_log_open_ = false;
    // Counts the blocking steps, so a follow that one overtook drops its result.
    int follow_generation_ = 0;
    // The follows' results and waits die with this object.
    QObject follow_context_;
};
