/*
 * Runs the php-cgi processes of each instance, kept by instance index in maps for workers, ports,
 * shared sockets and unconfirmed starts. A start has two halves: begin_pool_start launches the
 * processes and sets a deadline, and confirm_pool_start either discards the pool or begins
 * watching it. From then on a process that ends is replaced in on_worker_finished, until quick
 * exits in a row or a failed relaunch make give_up mark the worker. drop_exited_workers then
 * clears away what was not replaced. The maps have to change together, because several methods
 * look an index up with at() and would throw if it were missing.
 */
#include "instances/php_worker_pool.h"
#include "instances/worker_count.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>

#include "instances/safe_name.h"
#include "php/php_runtime.h"
#include "platform/app_error.h"
#include "platform/process_identity.h"
#include "platform/timestamps.h"
#include "settings/port_probe.h"

namespace {

constexpr int TERMINATE_WAIT_MS = 3000;
constexpr int KILL_WAIT_MS = 2000;
// The first port counts as an attempt too: the tenth refusal throws, with nine ports already set
// aside.
constexpr int BIND_ATTEMPTS = 10;

// The workers the log names for a process: itself, or the workers a parent forks.
QList<int> logged_numbers(const WorkerProcess& worker) {
    // Zero forked workers means the process serves requests itself. A parent with 4 forked workers
    // yields 1, 2, 3, 4, although its own number is 1.
    if (worker.forked_workers() == 0) {
        return {worker.number()};
    }
    QList<int> numbers;
    for (int n = 1; n <= worker.forked_workers(); ++n) {
        numbers.append(n);
    }
    return numbers;
}

QString start_markers(const WorkerProcess& worker) {
    QString markers;
    for (int number : logged_numbers(worker)) {
        markers += QStringLiteral("\n--- PHP-CGI Worker %1 Start %2 Port %3 ---\n")
                       .arg(number)
                       .arg(log_timestamp())
                       .arg(worker.port());
    }
    return markers;
}

// FCGI_GET_VALUES for FCGI_MPXS_CONNS, which php-cgi answers with FCGI_GET_VALUES_RESULT as soon as it
// accepts connections, without running any PHP.
QByteArray fcgi_get_values_request() {
    // The body is one name-value pair: a length byte for the name, a length byte for the empty
    // value, then the name. A single length byte is enough below 128; the name has 15 characters,
    // so the body is 17 bytes and the whole record 25.
    const QByteArray name = QByteArrayLiteral("FCGI_MPXS_CONNS");
    QByteArray body;
    body.append(char(name.size()));
    body.append(char(0));
    body.append(name);
    QByteArray record;
    record.append(char(1));  // version
    record.append(char(9));  // FCGI_GET_VALUES
    record.append(char(0));  // management records have request id 0
    record.append(char(0));
    // The content length goes high byte first: 17 is sent as 0, 17.
    record.append(char(body.size() >> 8));
    record.append(char(body.size() & 0xff));
    record.append(char(0));  // no padding
    record.append(char(0));
    return record + body;
}

// Judges by the 8-byte record header alone, since the record type already shows that php-cgi
// accepts connections. The size is tested first, so a short or empty answer is a no and is never
// indexed.
bool is_get_values_result(const QByteArray& answer) {
    constexpr char FCGI_GET_VALUES_RESULT = 10;
    return answer.size() >= 8 && answer[0] == char(1) && answer[1] == FCGI_GET_VALUES_RESULT;
}

// Forked workers are no children of the manager's, so their end is seen only in the process list.
void wait_until_ended(const QList<qint64>& pids, int wait_ms) {
    // One deadline covers the whole list, so ten processes take no longer than one. Once it has
    // passed, the remaining ids are looked at once and skipped, and the caller is not told that
    // some may still run.
    const QDeadlineTimer deadline(wait_ms);
    for (qint64 pid : pids) {
        while (process_is_running(pid) && !deadline.hasExpired()) {
            QThread::msleep(1);
        }
    }
}

void write_stop_markers(const WorkerProcess& worker) {
    try {
        // Writes as many stop lines as start_markers writes start lines for this process, so a
        // parent of 4 gets 4. The first failed write skips the rest for this worker only.
        for (qsizetype n = logged_numbers(worker).size(); n > 0; --n) {
            append_to_log(worker.log_path(), QStringLiteral("--- Stop %1 ---\n").arg(log_timestamp()));
        }
    } catch (const AppError&) {
        // A log that cannot be written must not keep the other workers running.
    }
}

}  // namespace

// Names the socket after the port, so ports reserved per pool also keep the files apart: folder
// /srv/run and port 9001 give /srv/run/9001.sock. An empty result means no usable path, for
// instance one with a space in it or one too long for a socket address, and open_shared_socket
// then uses the port.
QString fcgi_socket_file(const AppLayout& layout, int port) {
    const QString path = QDir(QFileInfo(layout.FCGI_SOCKET_DIR).absoluteFilePath())
                             .filePath(QStringLiteral("%1.sock").arg(port));
    // Plain characters only, so the path stands unquoted in Caddy's and nginx's configuration.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    if (!plain.match(path).hasMatch() || !ListeningSocket::local_path_fits(path.toStdString())) {
        return {};
    }
    return path;
}

// php-cgi cannot fork workers on Windows, so each one is started separately with its own port
// there. Elsewhere one parent forks them all behind a single listening socket.
FcgiListening platform_fcgi_listening() {
#ifdef Q_OS_WIN
    return FcgiListening::PortPerWorker;
#else
    return FcgiListening::ForkedWorkers;
#endif
}

PhpWorkerPool::PhpWorkerPool(const AppLayout& layout, QObject* parent)
    : PhpWorkerPool(layout, port_is_free, parent) {}

PhpWorkerPool::PhpWorkerPool(const AppLayout& layout, PortProbe port_probe, QObject* parent)
    : PhpWorkerPool(layout, std::move(port_probe), platform_fcgi_listening(), parent) {}

PhpWorkerPool::PhpWorkerPool(const AppLayout& layout, PortProbe port_probe, FcgiListening listening,
                             QObject* parent)
    : QObject(parent), layout_(layout), port_probe_(std::move(port_probe)), listening_(listening) {}

// An instance with 4 workers needs 4 ports when each listens for itself, but 1 when they share a
// socket.
int PhpWorkerPool::ports_per_pool(const Instance& inst) const {
    return listening_ == FcgiListening::PortPerWorker ? inst.workers : 1;
}

PhpWorkerPool::~PhpWorkerPool() {
    // Each pass erases the first entry of the map, which is what ends the loop.
    while (!instance_workers_.empty()) {
        _stop_php_cgi_workers(instance_workers_.begin()->first);
    }
}

QList<int> PhpWorkerPool::_find_free_fcgi_ports(int count) const {
    return find_free_ports(count, {});
}

// Searches upwards from PHP_FCGI_PORT_START, with PORT_SEARCH_END excluded, so the ports found
// ascend but may have gaps. Ports recorded for any pool are skipped without a probe: one whose
// worker is just restarting would look free and be given away twice. Throws rather than returning
// fewer than count.
QList<int> PhpWorkerPool::find_free_ports(int count, const QSet<int>& also_taken) const {
    QSet<int> reserved = also_taken;
    for (const auto& [index, ports] : instance_fcgi_ports_) {
        for (int port : ports) {
            reserved.insert(port);
        }
    }
    QList<int> found;
    for (int candidate = PHP_FCGI_PORT_START; found.size() < count && candidate < PORT_SEARCH_END;
         ++candidate) {
        if (!reserved.contains(candidate) && port_probe_(QStringLiteral("127.0.0.1"), candidate)) {
            found.append(candidate);
        }
    }
    if (found.size() < count) {
        throw AppError(
            count == 1
                ? QStringLiteral("Es konnte kein freier FastCGI-Port gefunden werden.")
                : QStringLiteral("Es konnten nicht %1 freie FastCGI-Ports gefunden werden.").arg(count));
    }
    return found;
}

// Serves both the first launch and every restart, so it takes everything from the worker's own
// fields. A descriptor of 0 or more hands php-cgi the open listening socket; -1 makes it listen on
// the port itself. If the start throws, the start count and the clock stay as they were.
void PhpWorkerPool::start_server(WorkerProcess& worker) {
    ServerLaunch launch =
        worker.listening_descriptor_ >= 0
            ? php_fcgi_stdin_worker_launch(layout_, worker.listening_descriptor_, worker.php_log_path_,
                                           worker.php_settings_, worker.forked_workers_)
            : php_fcgi_worker_launch(layout_, worker.port_, worker.php_log_path_, worker.php_settings_);
    launch.log_path = worker.log_path_;
    launch.start_marker = start_markers(worker);
    worker.server_ = ServerProcess::start(launch);
    // Restarted with each process, because on_worker_finished measures from here whether an exit
    // came too quickly.
    worker.since_start_.start();
    ++worker.start_count_;
}

std::unique_ptr<WorkerProcess> PhpWorkerPool::launch_worker(int number, int port, int listening_descriptor,
                                                            int forked_workers, const QString& log_path,
                                                            const QString& php_log_path,
                                                            const QList<PhpIniSetting>& php_settings) {
    // The worker lives on the heap so that its address holds while lists and maps are moved;
    // watch() keeps that address in its signal handler. All fields must be set before start_server
    // reads them.
    auto worker = std::make_unique<WorkerProcess>();
    worker->number_ = number;
    worker->port_ = port;
    worker->listening_descriptor_ = listening_descriptor;
    worker->forked_workers_ = forked_workers;
    worker->log_path_ = log_path;
    worker->php_log_path_ = php_log_path;
    worker->php_settings_ = php_settings;
    start_server(*worker);
    return worker;
}

// The blocking form of a start. The wait ends early when a process has ended, and its result is
// not looked at: confirm_pool_start asks only whether a process has ended, so workers that live
// but have not answered by the deadline are accepted.
void PhpWorkerPool::_start_php_cgi_workers(int index, const Instance& inst) {
    begin_pool_start(index, inst);
    const WorkerList& workers = instance_workers_.at(index);
    wait_until_ready(
        readiness_questions(index),
        [&workers] {
            return std::any_of(workers.begin(), workers.end(), [](const auto& worker) {
                return worker->server_->process()->waitForFinished(0);
            });
        },
        static_cast<int>(unconfirmed_.at(index).remainingTime()));
    confirm_pool_start(index);
}

// Asks one question per port, so a pool behind a shared socket gets a single one however many
// workers it has. The index must have a pool, else at() throws.
QList<ReadinessQuestion> PhpWorkerPool::readiness_questions(int index) const {
    QList<ReadinessQuestion> questions;
    const QString socket_file = fcgi_socket_path(index);
    for (int port : instance_fcgi_ports_.at(index)) {
        questions.append({QStringLiteral("127.0.0.1"), static_cast<quint16>(port), fcgi_get_values_request(),
                          is_get_values_result, socket_file});
    }
    return questions;
}

std::unique_ptr<ListeningSocket> PhpWorkerPool::open_shared_socket(int port, std::string& reason) const {
    // A Unix socket saves the front server a TCP connection's work per request, and the owner-only folder
    // and file keep other accounts of the machine from talking to PHP.
    const QString file = fcgi_socket_file(layout_, port);
    const QString folder = QFileInfo(file).absolutePath();
    // The empty path has to be ruled out before the folder is created, and the folder is
    // restricted before the socket file appears in it. If any step fails, the TCP port of the same
    // number is tried below.
    if (!file.isEmpty() && QDir().mkpath(folder) &&
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        // A file system without socket files, or a living socket file of another manager on this
        // folder: the port serves as well.
        if (auto socket = ListeningSocket::open_local(file.toStdString(), reason)) {
            return socket;
        }
    }
    // A null result means the port could not be opened either; begin_pool_start then tries another
    // number.
    return ListeningSocket::open("127.0.0.1", port, reason);
}

QString PhpWorkerPool::fcgi_socket_path(int index) const {
    const auto socket = instance_sockets_.find(index);
    return socket == instance_sockets_.end() ? QString()
                                             : QString::fromStdString(socket->second->local_path());
}

QStringList PhpWorkerPool::fcgi_upstreams(int index) const {
    if (const QString file = fcgi_socket_path(index); !file.isEmpty()) {
        return {QStringLiteral("unix/") + file};
    }
    QStringList upstreams;
    const auto ports = instance_fcgi_ports_.find(index);
    for (int port : ports == instance_fcgi_ports_.end() ? QList<int>() : ports->second) {
        upstreams.append(QStringLiteral("127.0.0.1:%1").arg(port));
    }
    return upstreams;
}

// The counterpart of the blocking wait: it returns at once and leaves confirming the pool to
// others.
void PhpWorkerPool::watch_pool_start(int index, QObject* context, std::function<void()> settled) const {
    QList<QProcess*> processes;
    for (const auto& worker : instance_workers_.at(index)) {
        processes.append(worker->server_->process());
    }
    const auto unconfirmed = unconfirmed_.find(index);
    // The time left counts from begin_pool_start, so 200 ms spent in between shorten the watch by
    // 200 ms. A pool that is already confirmed gets 0.
    const int bound_ms = unconfirmed == unconfirmed_.end()
                             ? 0
                             : static_cast<int>(std::max<qint64>(0, unconfirmed->second.remainingTime()));
    ReadinessWatch::start(readiness_questions(index), processes, bound_ms, context, std::move(settled));
}

// The program, the PHP settings and the worker count are checked before an earlier pool of this
// index is stopped, so a wrong setting leaves that pool running. On success the pool is recorded
// but unconfirmed, and nothing restarts its processes yet.
void PhpWorkerPool::begin_pool_start(int index, const Instance& inst) {
    if (!QFileInfo(layout_.PHP_CGI_EXE).isFile()) {
        throw AppError(QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2\n\n"
                                      "Bitte eine vollständige portable PHP-Runtime verwenden.")
                           .arg(QFileInfo(layout_.PHP_CGI_EXE).fileName(),
                                QDir::toNativeSeparators(layout_.PHP_CGI_EXE)));
    }
    const PhpSettingsReading php_settings = read_php_settings(inst.php_settings);
    if (!php_settings.problem.isEmpty()) {
        throw AppError(php_settings.problem);
    }
    // server.ini may be edited by hand.
    if (const QString problem = worker_count_problem(inst.workers); !problem.isEmpty()) {
        throw AppError(problem);
    }
    if (has_pool(index)) {
        // Leftovers of an earlier run of this index must not keep processes or ports.
        _stop_php_cgi_workers(index);
    }
    // Comes after the stop above, so that the earlier pool's ports are no longer reserved and can
    // be used again.
    QList<int> ports = _find_free_fcgi_ports(ports_per_pool(inst));
    const QString log_path = instance_log_path(layout_, inst.name);
    const QString php_log_path = instance_php_log_path(layout_, inst.name);
    std::unique_ptr<ListeningSocket> socket;
    if (listening_ != FcgiListening::PortPerWorker) {
        // Another program may take a port between the probe and the bind; the next free one serves as well.
        QSet<int> refused;
        std::string reason;
        while (!(socket = open_shared_socket(ports.first(), reason))) {
            if (refused.size() + 1 >= BIND_ATTEMPTS) {
                throw AppError(QStringLiteral("Der FastCGI-Port %1 konnte nicht geöffnet werden: %2")
                                   .arg(ports.first())
                                   .arg(QString::fromLocal8Bit(reason.c_str())));
            }
            // The search starts from the lowest port each time, so a port that probes as free but
            // cannot be opened would come up again if it were not remembered here.
            refused.insert(ports.first());
            ports = find_free_ports(1, refused);
        }
    }

    // Collected in a local list first; the maps are touched only once every launch has succeeded.
    WorkerList workers;
    try {
        // A parent of forked workers is the pool's one process.
        const bool forking = listening_ == FcgiListening::ForkedWorkers;
        // With 4 workers, forking launches one process, number 1, that is told to fork 4.
        // Otherwise four processes numbered 1 to 4 start, on ports[0] to ports[3] or all on the
        // one shared socket.
        for (int n = 1; n <= (forking ? 1 : inst.workers); ++n) {
            workers.push_back(launch_worker(n, socket ? ports.first() : ports[n - 1],
                                            socket ? socket->descriptor() : -1, forking ? inst.workers : 0,
                                            log_path, php_log_path, php_settings.settings));
        }
    } catch (const AppError&) {
        // The processes launched before the failing one are ended here. The shared socket is still
        // held by the local pointer and goes with it.
        for (const auto& worker : workers) {
            worker->server_->stop(0, KILL_WAIT_MS);
        }
        throw;
    }
    instance_workers_[index] = std::move(workers);
    instance_fcgi_ports_[index] = ports;
    if (socket) {
        instance_sockets_[index] = std::move(socket);
    }
    // The entry also marks the pool as starting: while it exists, drop_exited_workers leaves the
    // pool alone.
    unconfirmed_[index] = QDeadlineTimer(START_CHECK_MS);
}

void PhpWorkerPool::confirm_pool_start(int index) {
    // Nothing to erase means the pool was confirmed or stopped in the meantime. Returning here
    // also keeps a second call from connecting the finished signals twice.
    if (unconfirmed_.erase(index) == 0) {
        return;
    }
    const WorkerList& workers = instance_workers_.at(index);
    // A zero wait takes note of an exit the event loop has not delivered yet.
    const bool one_ended = std::any_of(workers.begin(), workers.end(), [](const auto& worker) {
        // Both questions are needed: waitForFinished returns false for a process whose end is
        // already known, and is_running can still be true for one whose end is not.
        return !worker->is_running() || worker->server_->process()->waitForFinished(0);
    });
    // One ended worker fails the whole pool. Its entries are gone before the throw, so the index
    // counts as having no pool afterwards.
    if (one_ended) {
        for (const auto& worker : workers) {
            worker->server_->stop(0, KILL_WAIT_MS);
        }
        instance_workers_.erase(index);
        instance_fcgi_ports_.erase(index);
        instance_sockets_.erase(index);
        throw AppError(QStringLiteral("Mindestens ein PHP-CGI-Worker wurde direkt wieder beendet."));
    }
    // Connected only now, so that an exit during the start check fails the start instead of
    // setting off a restart.
    for (const auto& worker : workers) {
        watch(*worker);
    }
}

// Also accepts an index without a pool, for which nothing is stopped. Erasing the unconfirmed
// entry turns a later confirm_pool_start for this start into a no-op.
void PhpWorkerPool::_stop_php_cgi_workers(int index) {
    WorkerList workers;
    if (auto it = instance_workers_.find(index); it != instance_workers_.end()) {
        workers = std::move(it->second);
        instance_workers_.erase(it);
    }
    instance_fcgi_ports_.erase(index);
    unconfirmed_.erase(index);
    // All workers at once: each has the full wait, but the pool takes no longer than one of them.
    std::vector<ServerProcess*> servers;
    QList<qint64> forked;
    for (const auto& worker : workers) {
        if (worker->server_) {
            // Must precede the stop, else on_worker_finished would take the wanted end for a crash
            // and start the process again.
            QObject::disconnect(worker->server_->process(), nullptr, this, nullptr);
            servers.push_back(worker->server_.get());
            if (worker->forked_workers_ > 0 && worker->is_running()) {
                // Read while the parent still runs, because its children can no longer be found
                // through it once it has ended.
                forked += child_process_ids(worker->pid());
            }
        }
    }
    ServerProcess::stop_together(servers, TERMINATE_WAIT_MS, KILL_WAIT_MS);
    // A parent may end before its workers, which its group's end has then killed.
    wait_until_ended(forked, KILL_WAIT_MS);
    // Written after the processes have ended, so the stop lines follow their last output.
    for (const auto& worker : workers) {
        write_stop_markers(*worker);
    }
    // The shared socket is released last, after the wait for the workers that were serving it.
    instance_sockets_.erase(index);
}

bool PhpWorkerPool::is_running(int index) const {
    return first_running_worker(index) != nullptr;
}

WorkerProcess* PhpWorkerPool::first_running_worker(int index) const {
    const auto it = instance_workers_.find(index);
    if (it == instance_workers_.end()) {
        return nullptr;
    }
    for (const auto& worker : it->second) {
        if (worker->is_running()) {
            return worker.get();
        }
    }
    return nullptr;
}

// Gives the processes that serve requests. For a parent 100 with children 101 and 102 that is 101
// and 102, while process_ids adds 100 at the end; without forking both give the same list.
QList<qint64> PhpWorkerPool::worker_pids(int index) const {
    QList<qint64> pids;
    if (const auto it = instance_workers_.find(index); it != instance_workers_.end()) {
        for (const auto& worker : it->second) {
            if (!worker->is_running()) {
                continue;
            }
            if (worker->forked_workers_ > 0) {
                pids.append(child_process_ids(worker->pid()));
            } else {
                pids.append(worker->pid());
            }
        }
    }
    return pids;
}

QList<qint64> PhpWorkerPool::process_ids(int index) const {
    QList<qint64> pids = worker_pids(index);
    if (const auto it = instance_workers_.find(index); it != instance_workers_.end()) {
        for (const auto& worker : it->second) {
            if (worker->is_running() && worker->forked_workers_ > 0) {
                pids.append(worker->pid());
            }
        }
    }
    return pids;
}

// Returns the indexes of the pools that lost a worker, in ascending order. A worker restarted by
// on_worker_finished runs again and is kept.
QList<int> PhpWorkerPool::drop_exited_workers() {
    QList<int> changed;
    for (auto it = instance_workers_.begin(); it != instance_workers_.end();) {
        WorkerList& workers = it->second;
        // A pool within its start check is judged by the start, not here.
        if (unconfirmed_.count(it->first) > 0) {
            ++it;
            continue;
        }
        const auto exited = std::remove_if(workers.begin(), workers.end(),
                                           [](const auto& worker) { return !worker->is_running(); });
        if (exited == workers.end()) {
            ++it;
            continue;
        }
        changed.append(it->first);
        workers.erase(exited, workers.end());
        // Only a pool without any worker left gives up its ports and socket. Both erasures need
        // the key and so come before the entry itself is erased.
        if (workers.empty()) {
            instance_fcgi_ports_.erase(it->first);
            instance_sockets_.erase(it->first);
            it = instance_workers_.erase(it);
        } else {
            ++it;
        }
    }
    return changed;
}

// The hard form of a stop: no time to end gracefully and no stop lines in the log. The signal is
// disconnected first here too, so that no restart follows.
void PhpWorkerPool::forget_pool(int index) {
    if (auto it = instance_workers_.find(index); it != instance_workers_.end()) {
        for (const auto& worker : it->second) {
            if (worker->server_) {
                QObject::disconnect(worker->server_->process(), nullptr, this, nullptr);
                if (worker->server_->is_running()) {
                    worker->server_->stop(0, KILL_WAIT_MS);
                }
            }
        }
        instance_workers_.erase(it);
    }
    instance_fcgi_ports_.erase(index);
    instance_sockets_.erase(index);
    unconfirmed_.erase(index);
}

// Follows the removal of an instance from the list: when index 1 goes, pools 2 and 3 become 1 and
// 2. Every map has to be shifted alike, or a pool would be paired with another's ports or socket.
// The running workers are only moved, so their addresses in the signal handlers stay valid.
void PhpWorkerPool::remove_instance_index(int index) {
    forget_pool(index);
    std::map<int, WorkerList> workers;
    for (auto& [key, list] : instance_workers_) {
        workers[key > index ? key - 1 : key] = std::move(list);
    }
    instance_workers_ = std::move(workers);
    std::map<int, QList<int>> ports;
    for (const auto& [key, list] : instance_fcgi_ports_) {
        ports[key > index ? key - 1 : key] = list;
    }
    instance_fcgi_ports_ = std::move(ports);
    std::map<int, std::unique_ptr<ListeningSocket>> sockets;
    for (auto& [key, socket] : instance_sockets_) {
        sockets[key > index ? key - 1 : key] = std::move(socket);
    }
    instance_sockets_ = std::move(sockets);
    std::map<int, QDeadlineTimer> unconfirmed;
    for (const auto& [key, deadline] : unconfirmed_) {
        unconfirmed[key > index ? key - 1 : key] = deadline;
    }
    unconfirmed_ = std::move(unconfirmed);
}

// The connection belongs to one process object, so it has to be made anew after each restart. The
// index is not captured, because remove_instance_index may change it; on_worker_finished looks it
// up instead.
void PhpWorkerPool::watch(WorkerProcess& worker) {
    WorkerProcess* watched = &worker;
    ServerProcess* server = worker.server_.get();
    connect(server->process(), &QProcess::finished, this,
            [this, watched, server] { on_worker_finished(watched, server); });
}

// Compares addresses without following the pointer, so it can be asked about a worker that has
// already been deleted; the answer is then -1.
int PhpWorkerPool::index_of(const WorkerProcess* worker) const {
    for (const auto& [index, workers] : instance_workers_) {
        for (const auto& candidate : workers) {
            if (candidate.get() == worker) {
                return index;
            }
        }
    }
    return -1;
}

void PhpWorkerPool::retire(std::unique_ptr<ServerProcess> server) {
    retired_.push_back(std::move(server));
    // Only the first process queues the clearing; others retired before it runs join the same list
    // and go with it.
    if (retired_.size() == 1) {
        QMetaObject::invokeMethod(
            this, [this] { retired_.clear(); }, Qt::QueuedConnection);
    }
}

void PhpWorkerPool::on_worker_finished(WorkerProcess* worker, ServerProcess* server) {
    const int index = index_of(worker);
    // The order matters: the worker may be read only after index_of has found it. A differing
    // server means the signal comes from a process that was replaced already.
    if (index < 0 || worker->server_.get() != server || worker->given_up_) {
        return;
    }
    if (worker->forked_workers_ > 0) {
        // A parent killed from outside leaves its workers serving; a new parent forks its own.
        server->kill_now();
    }
    // A failing php-cgi ends within the crash window. A clean exit is php-cgi leaving after its request
    // quota, which under heavy load comes within a second too; only one that comes before a quota could
    // have been served counts, so a php-cgi that leaves at once with code 0 still ends in the crash loop.
    const qint64 lived_ms = worker->since_start_.elapsed();
    const bool quick = server->exit_code() == 0 ? lived_ms < QUICK_CLEAN_EXIT_MS : lived_ms < QUICK_EXIT_MS;
    if (quick) {
        // Counts quick exits in a row: two quick ones, a long life and another quick one go 1, 2,
        // 0, 1, as long as 2 is below CRASH_LOOP_EXITS.
        ++worker->quick_exits_;
    } else {
        worker->quick_exits_ = 0;
    }
    if (worker->quick_exits_ >= CRASH_LOOP_EXITS) {
        give_up(index, *worker,
                QStringLiteral("%1-mal in Folge kurz nach dem Start beendet").arg(CRASH_LOOP_EXITS));
        return;
    }
    // The exited process is still delivering this signal; it is deleted once the loop has it back.
    std::unique_ptr<ServerProcess> exited = std::move(worker->server_);
    try {
        start_server(*worker);
    } catch (const AppError& error) {
        // The ended process goes back, so that the worker has a process object again when give_up
        // asks whether the pool still runs, and so that the sender of this signal is not deleted
        // here.
        worker->server_ = std::move(exited);
        give_up(index, *worker,
                QStringLiteral("nicht wieder startbar: %1").arg(error.message().simplified()));
        return;
    }
    retire(std::move(exited));
    watch(*worker);
    // Number and port are those of the ended process, so the pool's upstreams do not change with a
    // restart.
    emit worker_restarted(index, worker->number_, worker->port_);
}

QString PhpWorkerPool::give_up_reasons(int index) const {
    // "Worker 1, 2: {reason}; Worker 3: {other reason}", in worker order.
    QList<QPair<QString, QStringList>> numbers_by_reason;
    for (const auto& worker : instance_workers_.at(index)) {
        if (!worker->given_up_) {
            continue;
        }
        auto group = std::find_if(numbers_by_reason.begin(), numbers_by_reason.end(),
                                  [&](const auto& entry) { return entry.first == worker->give_up_reason_; });
        if (group == numbers_by_reason.end()) {
            numbers_by_reason.append({worker->give_up_reason_, {}});
            // Appending may move the list's elements, so the iterator is taken afresh.
            group = numbers_by_reason.end() - 1;
        }
        for (int number : logged_numbers(*worker)) {
            group->second.append(QString::number(number));
        }
    }
    QStringList reasons;
    for (const auto& [reason, numbers] : numbers_by_reason) {
        reasons.append(QStringLiteral("Worker %1: %2").arg(numbers.join(QStringLiteral(", ")), reason));
    }
    return reasons.join(QStringLiteral("; "));
}

// The mark and the reason are set first, because give_up_reasons lists marked workers only. The
// pool stays in the maps until drop_exited_workers or a stop removes it, and the signal is sent
// whether or not other workers still run.
void PhpWorkerPool::give_up(int index, WorkerProcess& worker, const QString& reason) {
    worker.given_up_ = true;
    worker.give_up_reason_ = reason;
    if (!is_running(index)) {
        // The instance no longer serves anything; its log says why, in one line for the whole pool.
        try {
            append_to_log(
                worker.log_path_,
                QStringLiteral("--- PHP-CGI-Worker aufgegeben %1: %2; die Instanz ist gestoppt ---\n")
                    .arg(log_timestamp(), give_up_reasons(index)));
        } catch (const AppError&) {
            // Supervision drops the pool all the same.
        }
    }
    emit worker_given_up(index, worker.number_, worker.port_);
}
