#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "php/php_ini_settings.h"
#include "platform/listening_socket.h"
#include "platform/readiness_watch.h"
#include "platform/server_process.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

class PhpWorkerPool;

// How the workers of a pool take their FastCGI connections.
enum class FcgiListening {
    // Each worker listens on a port of its own; Caddy deals the requests between the ports.
    PortPerWorker,
    // The pool holds one listening socket on one port, and every worker accepts on it (given as its
    // standard input): the next request goes to whichever worker is idle, and while a worker restarts the
    // connections wait in the socket's queue instead of being refused.
    SharedSocket,
    // The shared socket, given to one php-cgi that forks the workers (PHP_FCGI_CHILDREN) and forks a new
    // one whenever one leaves after its request quota: the workers share the parent's OPcache and its
    // memory, and a replacement starts warm instead of as a new program.
    ForkedWorkers,
};

// ForkedWorkers on Unix; PortPerWorker on Windows, where php-cgi takes a named pipe on its standard input,
// which Caddy cannot connect to, and forks nothing.
FcgiListening platform_fcgi_listening();

// The socket file of a shared socket that port names; a path the front server's configuration or the
// system's socket address cannot carry as it stands gives an empty text, and the pool listens on the port.
QString fcgi_socket_file(const AppLayout& layout, int port);

// One php-cgi process of an instance pool: a worker, or with ForkedWorkers the parent of all the
// instance's workers. The object stays the same while the process lives in the pool, also across
// restarts on its port, so holders keep a pointer to it rather than to its process.
class WorkerProcess {
  public:
    int number() const { return number_; }  // 1..the instance's workers, as in the log's start markers
    int port() const { return port_; }      // its own, or the pool's one port (shared socket)
    // ForkedWorkers: the workers it forks, numbered 1..this in the log; 0: it serves requests itself.
    int forked_workers() const { return forked_workers_; }
    const QString& log_path() const { return log_path_; }
    bool is_running() const { return server_ && server_->is_running(); }
    qint64 pid() const { return server_ ? server_->pid() : 0; }
    // Starts of this worker so far, the first included.
    int start_count() const { return start_count_; }

  private:
    friend class PhpWorkerPool;
    int number_ = 0;
    int port_ = 0;
    int listening_descriptor_ = -1;  // shared socket: the pool's
    int forked_workers_ = 0;
    QString log_path_;
    QString php_log_path_;
    QList<PhpIniSetting> php_settings_;  // the instance's, as at the pool's start
    std::unique_ptr<ServerProcess> server_;
    QElapsedTimer since_start_;
    int start_count_ = 0;
    int quick_exits_ = 0;
    bool given_up_ = false;
    QString give_up_reason_;  // for the pool's log line once every worker is given up
};

using WorkerList = std::vector<std::unique_ptr<WorkerProcess>>;

// The FastCGI worker pools of all running instances, keyed by instance index, on the GUI thread.
//
// php-cgi ends by design after PHP_FCGI_MAX_REQUESTS requests; a worker that exits is therefore started
// again at once on its port (with ForkedWorkers its parent forks it again, and the pool restarts only a
// parent that ends, after ending whatever of its workers outlived it). Only a worker that keeps ending right
// after its start (a crash loop, e.g. a broken php.ini), whatever its exit code, is given up; supervision
// then drops it from its pool. Once every worker of a pool is given up, one line in the pool's log says why.
class PhpWorkerPool : public QObject {
    Q_OBJECT

  public:
    using PortProbe = std::function<bool(const QString& host, int port)>;

    // Exits in a row, each within QUICK_EXIT_MS of its start, after which a worker is given up. A php-cgi
    // that cannot run ends within a fraction of a second; one that served for longer and then leaves (its
    // request quota, a kill from outside such as the OOM killer) is started again, however often.
    static constexpr int CRASH_LOOP_EXITS = 3;
    static constexpr int QUICK_EXIT_MS = 1000;
    // A clean exit this soon cannot follow a served request quota: 1000 requests take a php-cgi well over
    // 0.2 s even on a hello page.
    static constexpr int QUICK_CLEAN_EXIT_MS = 100;
    static constexpr int PORT_SEARCH_END = 65000;  // exclusive
    // A pool counts as started once its workers answer on their ports; one whose workers all live this
    // long after their start counts as started too, and an exit within it fails the start.
    static constexpr int START_CHECK_MS = 300;

    explicit PhpWorkerPool(const AppLayout& layout, QObject* parent = nullptr);
    PhpWorkerPool(const AppLayout& layout, PortProbe port_probe, QObject* parent = nullptr);
    PhpWorkerPool(const AppLayout& layout, PortProbe port_probe, FcgiListening listening,
                  QObject* parent = nullptr);
    ~PhpWorkerPool() override;

    FcgiListening listening() const { return listening_; }
    // Ports a pool listens on: one per worker, or the one of the shared socket. A shared socket is the
    // file fcgi_socket_file(port) where that can be one, and then the port only names it.
    int ports_per_pool(const Instance& inst) const;

    // count ports from PHP_FCGI_PORT_START upward that no pool holds and that are free on 127.0.0.1.
    // Throws AppError when fewer are found.
    QList<int> _find_free_fcgi_ports(int count) const;

    // Starts the pool of inst at index and records it, waiting out its start check. Throws AppError; on
    // failure no process, log handle or map entry is left behind.
    void _start_php_cgi_workers(int index, const Instance& inst);

    // The start in two steps, for a caller that lets the event loop run during the check: the first
    // launches and records the pool, the second, once watch_pool_start has settled, keeps it when every
    // worker still runs and else removes it and throws AppError. Both leave nothing behind when they
    // throw. Until the check the workers are not started again when they end, and supervision leaves the
    // pool alone.
    void begin_pool_start(int index, const Instance& inst);
    // Runs settled on the event loop once the pool's workers answer, one of them has ended, or
    // START_CHECK_MS have passed; it is dropped when context goes first.
    void watch_pool_start(int index, QObject* context, std::function<void()> settled) const;
    void confirm_pool_start(int index);

    // Stops the pool of index (stop marker per worker) and removes its entries; never fails.
    void _stop_php_cgi_workers(int index);

    const std::map<int, WorkerList>& instance_workers() const { return instance_workers_; }
    const std::map<int, QList<int>>& instance_fcgi_ports() const { return instance_fcgi_ports_; }
    // The pool's socket file, or empty where it listens on TCP ports.
    QString fcgi_socket_path(int index) const;
    // Where the front server reaches the pool of index, in Caddy's form: "unix/<file>", or 127.0.0.1:<port>
    // for each port. Empty without a pool.
    QStringList fcgi_upstreams(int index) const;

    bool has_pool(int index) const { return instance_workers_.count(index) > 0; }
    // At least one worker of index is alive.
    bool is_running(int index) const;
    // The first worker of index that is alive, or null.
    WorkerProcess* first_running_worker(int index) const;
    // The processes of index that serve requests now: its living workers, or a parent's living children.
    QList<qint64> worker_pids(int index) const;
    // Every living process of index: what a parent forked, then the processes the pool started.
    QList<qint64> process_ids(int index) const;

    // Supervision: removes workers that have exited for good; a pool left without workers loses both
    // entries. Returns the indexes whose entries changed.
    QList<int> drop_exited_workers();

    // Removes the entries of index without stop markers (a pool whose workers have all exited).
    void forget_pool(int index);

    // After the instance at index was deleted: its entries go, entries above it move down by one.
    void remove_instance_index(int index);

  signals:
    // A worker exited and was started again on its port.
    void worker_restarted(int index, int number, int port);
    // A worker kept failing right after its starts and is not started again.
    void worker_given_up(int index, int number, int port);

  private:
    QList<int> find_free_ports(int count, const QSet<int>& also_taken) const;
    std::unique_ptr<ListeningSocket> open_shared_socket(int port, std::string& reason) const;
    // A FastCGI management request to each of the pool's ports: with a shared socket the first worker
    // that accepts answers it, and the socket's queue holds the requests for the others meanwhile.
    QList<ReadinessQuestion> readiness_questions(int index) const;
    std::unique_ptr<WorkerProcess> launch_worker(int number, int port, int listening_descriptor,
                                                 int forked_workers, const QString& log_path,
                                                 const QString& php_log_path,
                                                 const QList<PhpIniSetting>& php_settings);
    void start_server(WorkerProcess& worker);
    void watch(WorkerProcess& worker);
    void on_worker_finished(WorkerProcess* worker, ServerProcess* server);
    void give_up(int index, WorkerProcess& worker, const QString& reason);
    QString give_up_reasons(int index) const;
    int index_of(const WorkerProcess* worker) const;
    void retire(std::unique_ptr<ServerProcess> server);

    AppLayout layout_;
    PortProbe port_probe_;
    FcgiListening listening_;
    std::map<int, WorkerList> instance_workers_;
    std::map<int, QList<int>> instance_fcgi_ports_;
    // SharedSocket: the listening socket of each pool, held from its start until its entries go.
    std::map<int, std::unique_ptr<ListeningSocket>> instance_sockets_;
    // Pools within their start check, with its end.
    std::map<int, QDeadlineTimer> unconfirmed_;
    // Processes whose finished signal is still being delivered; deleted once control is back in the loop.
    std::vector<std::unique_ptr<ServerProcess>> retired_;
};
