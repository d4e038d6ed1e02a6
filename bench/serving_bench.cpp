// Throughput of one instance (Caddy + the php-cgi worker pool, started by the manager's own code) next
// to nginx + php-fpm and PHP's built-in server, on the same pages and php.ini, measured with wrk.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "bench_site.h"
#include "instances/caddy_firewall.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "interruption.h"
#include "loopback_ports.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/descriptor_limit.h"
#include "platform/elevation.h"
#include "platform/tool_runner.h"
#include "process_figures.h"
#include "result_table.h"
#include "rival_servers.h"
#include "scale_run.h"
#include "settings/port_probe.h"
#include "wrk_run.h"

#include <signal.h>

namespace {

// The instance's place in instances_ and also the key under which the pool is asked for its
// workers, ports and socket.
constexpr int INSTANCE_INDEX = 0;
// Size of php-fpm's static pool only; Apache is given PHP_FCGI_WORKERS.
constexpr int FPM_CHILDREN = 4;
// Limits both the wait for a page in require_page and the wait for the instance's first answer in
// use_instance.
constexpr int READY_WAIT_MS = 10000;

// One stream for all results, built on first use. Lines end with Qt::endl, which flushes, so
// progress shows while a measurement runs.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// main prints the text of these exceptions and ends with 1.
std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// A status of 0 means that no HTTP answer came at all, for example because the connection was
// refused.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// One GET with the event loop running, so the pool keeps being supervised meanwhile.
HttpAnswer http_get(const QString& url) {
    // A manager for each call means a new connection for each call: no kept-alive connection to a
    // server that was stopped in between is reused.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    // Guarantees that finished is emitted and the loop below ends, even when the server never
    // answers.
    request.setTransferTimeout(5000);
    // The manager is the reply's parent. As reply is declared later it is deleted first, so it is
    // not deleted twice.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// Waits until the page answers 200 with its marker, so no stack is measured before it serves the page.
void require_page(const QString& url, const QString& marker) {
    // The time is checked before each request only, so the last one can run past the limit by its
    // own timeout of 5 s.
    QElapsedTimer waited;
    waited.start();
    HttpAnswer answer;
    while (waited.elapsed() < READY_WAIT_MS) {
        answer = http_get(url);
        if (answer.status == 200 && QString::fromUtf8(answer.body).contains(marker)) {
            return;
        }
        QThread::msleep(100);
    }
    // Marker and body are filled in by one arg call, so a sequence such as %4 inside the marker is
    // not replaced by the body. The body is cut to its first 2000 bytes.
    throw failure(QStringLiteral("%1 answered %2 without \"%3\":\n%4")
                      .arg(url)
                      .arg(answer.status)
                      .arg(marker, QString::fromUtf8(answer.body.left(2000))));
}

// Listening sockets on 127.0.0.1:2019. Caddy binds its admin endpoint with SO_REUSEPORT, so a second
// Caddy (another manager, a test run) shares it unnoticed, and its `caddy reload` may land in ours.
int caddy_admin_listeners() {
    // Lists IPv4 sockets only, which is enough for 127.0.0.1. An unreadable table counts as no
    // listener, and the check in require_own_caddy_admin then passes.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return 0;
    }
    int listeners = 0;
    // Read in one piece because files in /proc report a size of 0, which makes reading them line
    // by line until atEnd() end at once.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == "0100007F:07E3" && fields[3] == "0A") {
            ++listeners;
        }
    }
    return listeners;
}

// The instance's own Caddy accounts for one listener, so only a second one is an error. It has to
// be called while the instance runs; before the start, require_free_caddy_admin does the checking.
void require_own_caddy_admin() {
    if (caddy_admin_listeners() > 1) {
        throw failure(QStringLiteral(
            "another Caddy listens on 127.0.0.1:2019 besides the instance's (Caddy shares the port); its "
            "reloads can replace the instance's configuration. Stop it and run again."));
    }
}

QString machine_note() {
    QString cpu;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        // The first core's entry stands for all. Some architectures have no such line; the note
        // then names the architecture instead.
        for (const QByteArray& line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                cpu = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    QString load;
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly)) {
        // Keeps the three load averages and drops the rest: "0.52 0.58 0.59 1/389 4711" becomes
        // "0.52 0.58 0.59".
        load = QString::fromUtf8(loadavg.readAll()).section(u' ', 0, 2);
    }
    return QStringLiteral("%1, %2 cores, %3, load %4")
        .arg(cpu.isEmpty() ? QSysInfo::currentCpuArchitecture() : cpu)
        .arg(QThread::idealThreadCount())
        .arg(QSysInfo::prettyProductName(), load.isEmpty() ? QStringLiteral("?") : load);
}

// parse_options sets the numbers from the parser's own defaults, so a changed default has to be
// changed there too.
struct Options {
    WrkSettings wrk;
    int warmup_s = 2;
    int rounds = 1;
    // Clients ask for compressed answers, as every browser does.
    bool compressed = false;
    // The scale table instead of the serving measurements.
    bool scale = false;
};

Options parse_options(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures an instance (Caddy + php-cgi pool) against nginx + php-fpm and php -S with wrk."));
    parser.addHelpOption();
    const QCommandLineOption duration({QStringLiteral("d"), QStringLiteral("duration")},
                                      QStringLiteral("Seconds per measured run."), QStringLiteral("s"),
                                      QStringLiteral("10"));
    const QCommandLineOption threads({QStringLiteral("t"), QStringLiteral("threads")},
                                     QStringLiteral("wrk threads."), QStringLiteral("n"),
                                     QStringLiteral("4"));
    const QCommandLineOption connections({QStringLiteral("c"), QStringLiteral("connections")},
                                         QStringLiteral("wrk connections."), QStringLiteral("n"),
                                         QStringLiteral("16"));
    const QCommandLineOption warmup(QStringLiteral("warmup"),
                                    QStringLiteral("Seconds of unmeasured load first."), QStringLiteral("s"),
                                    QStringLiteral("2"));
    const QCommandLineOption rounds(QStringLiteral("rounds"),
                                    QStringLiteral("Measured runs per page and stack; the median counts."),
                                    QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption compressed(
        QStringLiteral("compressed"),
        QStringLiteral("Ask for gzip like a browser; nginx compresses then too, php -S never does."));
    const QCommandLineOption scale(
        QStringLiteral("scale"),
        QStringLiteral("Only the scale table: 1, 10 and 50 instances started as the autostart starts them."));
    parser.addOptions({duration, threads, connections, warmup, rounds, compressed, scale});
    parser.process(app);

    // Reads a whole number of at least minimum. For anything else showHelp prints the usage and
    // ends the program with status 2, so no value out of range is returned.
    auto positive = [&](const QCommandLineOption& option, int minimum) {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < minimum) {
            parser.showHelp(2);
        }
        return value;
    };
    Options options;
    options.wrk.duration_s = positive(duration, 1);
    options.wrk.threads = positive(threads, 1);
    // wrk refuses fewer connections than threads, so the thread count, read just before, is the
    // minimum: -t 4 -c 3 shows the help.
    options.wrk.connections = positive(connections, options.wrk.threads);
    // 0 is allowed here and leaves the warm-up out.
    options.warmup_s = positive(warmup, 0);
    options.rounds = positive(rounds, 1);
    options.compressed = parser.isSet(compressed);
    options.scale = parser.isSet(scale);
    // Only the clients' side; the same switch reaches nginx and Apache through the constructor of
    // Stacks.
    if (options.compressed) {
        options.wrk.headers = {QStringLiteral("Accept-Encoding: gzip")};
    }
    return options;
}

// The counterpart of listening_of: both must be extended together when a form is added. There is
// no default, so a compiler that warns about unhandled enum values points here.
Stack instance_stack(FcgiListening listening) {
    switch (listening) {
        case FcgiListening::ForkedWorkers:
            return Stack::InstanceForkedWorkers;
        case FcgiListening::SharedSocket:
            return Stack::InstanceSharedSocket;
        case FcgiListening::PortPerWorker:
            break;
    }
    return Stack::InstancePortPerWorker;
}

// True for the forms served through Caddy. nginx in front of the instance's workers is not among
// them, although it needs the instance running too.
bool is_instance(Stack stack) {
    return stack == Stack::InstanceForkedWorkers || stack == Stack::InstanceSharedSocket ||
           stack == Stack::InstancePortPerWorker;
}

FcgiListening listening_of(Stack stack) {
    switch (stack) {
        case Stack::InstanceForkedWorkers:
            return FcgiListening::ForkedWorkers;
        case Stack::InstanceSharedSocket:
            return FcgiListening::SharedSocket;
        // Stacks that are no instance end up here as well, so callers must pass instance forms
        // only; prepare asks is_instance first.
        default:
            return FcgiListening::PortPerWorker;
    }
}

// Counts files at any depth; a directory that does not exist gives 0.
int files_below(const QString& dir) {
    int count = 0;
    for (QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) {
        ++count;
    }
    return count;
}

// The time covers the whole request, connection included. Anything but 200 throws, since a quick
// error page would otherwise pass for a fast answer.
double timed_get_ms(const QString& url) {
    QElapsedTimer timer;
    timer.start();
    const HttpAnswer answer = http_get(url);
    if (answer.status != 200) {
        throw failure(QStringLiteral("%1 answered %2").arg(url).arg(answer.status));
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Everything the benchmark starts, stopped in reverse order when it goes out of scope. The instance runs
// in one of its forms at a time; switching stops it the way the manager does (pool, then Caddy) and
// starts it in another form, as a user's click on "Starten" would.
class Stacks {
  public:
    // ports: the instance's site, nginx in front of php-fpm, php -S, nginx in front of the instance's
    // workers, Apache.
    Stacks(const BenchSite& site, const QList<int>& ports, bool compress)
        : site_(site),
          ports_({{Stack::InstanceForkedWorkers, ports[0]},
                  {Stack::InstanceSharedSocket, ports[0]},
                  {Stack::InstancePortPerWorker, ports[0]},
                  {Stack::NginxInstanceWorkers, ports[3]},
                  {Stack::NginxPhpFpm, ports[1]},
                  {Stack::ApacheModPhp, ports[4]},
                  {Stack::PhpBuiltin, ports[2]}}),
          firewall_(make_system_caddy_firewall(site.layout(), *runner_, elevation_, clock_)),
          nginx_fpm_(site.layout(), site.webroot(), site.rivals_dir() + QStringLiteral("/nginx-fpm"),
                     ports[1], FPM_CHILDREN, compress),
          nginx_on_workers_(site.webroot(), site.rivals_dir() + QStringLiteral("/nginx-workers"), ports[3],
                            compress),
          apache_(site.layout(), site.webroot(), site.rivals_dir() + QStringLiteral("/apache"), ports[4],
                  PHP_FCGI_WORKERS, compress) {
        // The instance listens on ports[0], the port ports_ holds for all three instance forms.
        // They can share it because only one form runs at a time.
        Instance inst;
        inst.name = QStringLiteral("bench");
        inst.host = QStringLiteral("127.0.0.1");
        inst.port = ports[0];
        inst.webroot = site_.webroot_setting();
        instances_.append(inst);
    }

    ~Stacks() {
        // nginx_on_workers_ goes before the instance because it passes its requests to the
        // instance's workers. This also runs when start() or a measurement throws.
        php_builtin_.reset();
        apache_.stop();
        nginx_fpm_.stop();
        nginx_on_workers_.stop();
        stop_instance();
    }

    // Makes the stack serve: the instance in the stack's form, or nginx in front of the instance's
    // workers on their one shared socket (nginx started anew when the pool's socket changed).
    void prepare(Stack stack) {
        if (stack == Stack::NginxInstanceWorkers) {
            // Has to come before the address is read: it may replace the pool, and the new pool's
            // socket or port is the one nginx needs.
            use_instance(platform_fcgi_listening());
            const QString address = nginx_fastcgi_address();
            // While this nginx is not running its address is empty, so the first call always
            // starts it.
            if (nginx_on_workers_.fastcgi_address() != address) {
                nginx_on_workers_.stop();
                nginx_on_workers_.start(address);
            }
        } else if (is_instance(stack)) {
            use_instance(listening_of(stack));
        } else if (stack == Stack::ApacheModPhp) {
            apache_.open_application_folder();
        }
    }

    // The process of the stack's front server, 0 for none.
    qint64 front_pid(Stack stack) const {
        // Changes when use_instance replaces Caddy, so ask again after each prepare. With 0, run
        // leaves the CPU figure out.
        switch (stack) {
            case Stack::InstanceForkedWorkers:
            case Stack::InstanceSharedSocket:
            case Stack::InstancePortPerWorker:
                return caddy_ && caddy_->caddy_process() ? caddy_->caddy_process()->pid() : 0;
            case Stack::NginxInstanceWorkers:
                return nginx_on_workers_.pid();
            case Stack::NginxPhpFpm:
                return nginx_fpm_.nginx_pid();
            case Stack::ApacheModPhp:
                return apache_.pid();
            case Stack::PhpBuiltin:
                return 0;
        }
        return 0;
    }

    // The other nginx is not started here; prepare starts it on first use. If one start throws,
    // the destructor stops whatever already runs.
    void start(FcgiListening listening) {
        use_instance(listening);
        nginx_fpm_.start();
        apache_.start();
        php_builtin_ = start_php_builtin_server(site_.layout(), site_.webroot(), site_.rivals_dir(),
                                                ports_.at(Stack::PhpBuiltin));
    }

    // Brings the instance into the given form. When it had to be started: the milliseconds from the start
    // of the pool to the first 200 answer of the hello page through Caddy (Caddy started anew included).
    std::optional<double> use_instance(FcgiListening listening) {
        // The form already runs: nothing is restarted and no start time is recorded.
        if (pool_ && pool_->listening() == listening) {
            return std::nullopt;
        }
        // The old form must be gone first, as the new one takes over the same site port.
        stop_instance();
        pool_ = std::make_unique<PhpWorkerPool>(site_.layout(), port_is_free, listening);
        // The counters belong to this object, so they go on adding up when a pool is replaced by
        // the next.
        QObject::connect(pool_.get(), &PhpWorkerPool::worker_restarted, [this] { ++restarts_; });
        QObject::connect(pool_.get(), &PhpWorkerPool::worker_given_up, [this] { ++given_up_; });
        // Caddy is tied to this very pool, so each new pool gets a new Caddy object.
        caddy_ = std::make_unique<LocalCaddyServer>(site_.layout(), instances_, *pool_, firewall_, runner_);
        QElapsedTimer timer;
        timer.start();
        // The workers come up before Caddy, and the timer started just above covers both.
        pool_->_start_php_cgi_workers(INSTANCE_INDEX, instances_[INSTANCE_INDEX]);
        caddy_->ensure_local_caddy_running();
        const QString hello = url(instance_stack(listening), BenchSite::pages()[0].path);
        // Every failed request counts as not ready yet, whatever its reason. The pause of 2 ms
        // keeps the recorded time close to the moment of the first answer.
        while (http_get(hello).status != 200) {
            if (timer.elapsed() > READY_WAIT_MS) {
                throw failure(QStringLiteral("the instance did not answer %1").arg(hello));
            }
            QThread::msleep(2);
        }
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // Collected per form, as each form is started several times in a run; the report shows the
        // median and the number of starts.
        start_ms_[listening].append(elapsed);
        return elapsed;
    }

    // Starts the instance's workers anew while Caddy keeps running (Caddy reloads).
    void restart_workers() {
        // Neither waits for an answer nor records a start time. The caller's next request is thus
        // the first one the new workers get, and that is the one run wants to time.
        pool_->_stop_php_cgi_workers(INSTANCE_INDEX);
        pool_->_start_php_cgi_workers(INSTANCE_INDEX, instances_[INSTANCE_INDEX]);
        caddy_->ensure_local_caddy_running();
    }

    // Asks one running worker of the instance to end (round robin over the workers), as its request quota
    // would; the pool starts it again.
    void end_one_worker() {
        // The timer may call this at any time, so a missing pool is simply passed over.
        if (!pool_ || !pool_->has_pool(INSTANCE_INDEX)) {
            return;
        }
        const QList<qint64> workers = pool_->worker_pids(INSTANCE_INDEX);
        // An empty list would make the remainder below divide by zero. With four workers the index
        // goes 0, 1, 2, 3, 0; ended_ keeps counting across forms, and the list is read anew each
        // time because the process ids change.
        if (!workers.isEmpty()) {
            ::kill(static_cast<pid_t>(workers[ended_++ % workers.size()]), SIGTERM);
        }
    }

    // The path starts with a slash; an empty one gives the bare address, as used for the start
    // message.
    QString url(Stack stack, const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(ports_.at(stack)).arg(path);
    }

    const std::map<FcgiListening, QList<double>>& start_times() const { return start_ms_; }
    int restarts() const { return restarts_; }
    int given_up() const { return given_up_; }
    int running_workers() const { return pool_ ? int(pool_->worker_pids(INSTANCE_INDEX).size()) : 0; }

  private:
    // The instance's shared socket in nginx's form.
    QString nginx_fastcgi_address() const {
        // Needs a pool, so prepare calls use_instance first. Without a socket file the workers are
        // reached over TCP, and the first port is taken.
        const QString file = pool_->fcgi_socket_path(INSTANCE_INDEX);
        return file.isEmpty() ? QStringLiteral("127.0.0.1:%1")
                                    .arg(pool_->instance_fcgi_ports().at(INSTANCE_INDEX).first())
                              : QStringLiteral("unix:") + file;
    }

    void stop_instance() {
        // Makes a second call harmless, and the first use_instance has nothing to stop.
        if (!pool_) {
            return;
        }
        // Workers first: Caddy is then told to reload or stop according to what is left of the
        // pool.
        pool_->_stop_php_cgi_workers(INSTANCE_INDEX);
        // The error is printed and not passed on, because this also runs in the destructor, where
        // an exception leaving it would end the program.
        try {
            caddy_->reload_or_stop_local_caddy();
        } catch (const AppError& error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        }
        // Caddy was built with a reference to the pool and so must be destroyed before it.
        caddy_.reset();
        pool_.reset();
    }

    // Only a reference: the site has to outlive this object, which is why run declares it first.
    const BenchSite& site_;
    const std::map<Stack, int> ports_;
    QList<Instance> instances_;
    // The runner, elevation and clock are used to build firewall_ in the initializer list, so they
    // must stay declared above it.
    std::shared_ptr<ProcessToolRunner> runner_ = std::make_shared<ProcessToolRunner>();
    SystemElevation elevation_;
    SteadyClock clock_;
    std::shared_ptr<CaddyFirewall> firewall_;
    std::unique_ptr<PhpWorkerPool> pool_;
    std::unique_ptr<LocalCaddyServer> caddy_;
    NginxPhpFpm nginx_fpm_;
    NginxFront nginx_on_workers_;
    ApacheModPhp apache_;
    std::unique_ptr<ServerProcess> php_builtin_;
    std::map<FcgiListening, QList<double>> start_ms_;
    // Sums over all pools of the run, not just the current one.
    int restarts_ = 0;
    int given_up_ = 0;
    int ended_ = 0;
};

// Two decimals below 10 and one from there on: 3.456 gives 3.46 ms, 12.34 gives 12.3 ms.
QString ms_text(double value) {
    return QStringLiteral("%1 ms").arg(value, 0, 'f', value < 10 ? 2 : 1);
}

// The report page under load while one worker after the other is asked to end every second.
WrkFigures run_with_restarts(Stacks& stacks, const WrkSettings& wrk, const QString& url,
                             Interruption& interruption) {
    // The timer needs a running event loop, so workers are ended only as far as run_wrk lets
    // events through. The first end comes one second into the run, which makes about ten in a run
    // of 10 s.
    QTimer ender;
    QObject::connect(&ender, &QTimer::timeout, [&stacks] { stacks.end_one_worker(); });
    ender.start(1000);
    const WrkFigures figures = run_wrk(wrk, wrk.duration_s, url, interruption);
    ender.stop();
    return figures;
}

// Checked before any Caddy of the benchmark starts; require_own_caddy_admin covers the time after
// that.
void require_free_caddy_admin() {
    if (!port_is_free(QStringLiteral("127.0.0.1"), 2019)) {
        throw failure(QStringLiteral(
            "127.0.0.1:2019 is in use; the instance's Caddy needs its admin endpoint there. Stop the "
            "program holding it (a system caddy.service?) and run again."));
    }
}

int run_scale_table(const BenchSite& site, Interruption& interruption) {
    QList<ScaleRow> rows;
    for (int count : {1, 10, 50}) {
        // Repeated for each count, which also shows whether the previous round's Caddy has
        // released the port.
        require_free_caddy_admin();
        out() << QStringLiteral("  %1 instance(s) ...").arg(count) << Qt::endl;
        rows.append(run_scale(site, count, interruption));
    }
    // Printed only after all three counts; an exception in a later one ends the run without a
    // table.
    out() << Qt::endl
          << "Scale, " << QDateTime::currentDateTime().toString(Qt::ISODate) << ", " << machine_note()
          << Qt::endl
          << "Instances started as the autostart starts them (the instance control on the schedule's timers, "
             "one every 250 ms); all answering = every hello page answered 200; PSS from "
             "/proc/<pid>/smaps_rollup of the workers (and what they forked) and Caddy, idle; shutdown = "
             "stop_all_instances"
          << Qt::endl
          << scale_table(rows) << Qt::endl
          << scale_goal_lines(rows) << Qt::endl;
    return 0;
}

int run(const Options& options, Interruption& interruption) {
    // Comes first so that a port in use ends the run before the directory is provisioned.
    require_free_caddy_admin();
    out() << "Provisioning a temporary application directory ..." << Qt::endl;
    // Declared before stacks and thus destroyed after it: the servers are stopped before the
    // directory they work in goes away.
    const BenchSite site;
    if (options.scale) {
        return run_scale_table(site, interruption);
    }
    WrkSettings wrk = options.wrk;
    wrk.status_script = site.status_script();
    // The form the manager uses on this platform; the goal lines and the file cache measurement
    // refer to it.
    const Stack product = instance_stack(platform_fcgi_listening());

    // Five ports, in the order the constructor of Stacks assigns them.
    Stacks stacks(site, free_loopback_ports(5), options.compressed);
    stacks.start(platform_fcgi_listening());
    require_own_caddy_admin();
    out() << "Started: instance at " << stacks.url(product, {}) << ", " << stack_name(Stack::NginxPhpFpm)
          << " at " << stacks.url(Stack::NginxPhpFpm, {}) << ", " << stack_name(Stack::ApacheModPhp) << " at "
          << stacks.url(Stack::ApacheModPhp, {}) << ", " << stack_name(Stack::PhpBuiltin) << " at "
          << stacks.url(Stack::PhpBuiltin, {}) << "; this platform's instance form: " << stack_name(product)
          << Qt::endl;

    // A trial pass before any load: a stack that does not serve one of the pages ends the run here
    // rather than in the middle of the measurements. A failing OPcache probe is only noted in the
    // output.
    QStringList opcache;
    for (Stack stack : STACKS) {
        stacks.prepare(stack);
        const HttpAnswer answer = http_get(stacks.url(stack, BenchSite::opcache_probe_path()));
        opcache.append(stack_name(stack) + QStringLiteral(": ") +
                       (answer.status == 200 ? QString::fromUtf8(answer.body).trimmed()
                                             : QStringLiteral("HTTP %1").arg(answer.status)));
        for (const BenchPage& page : BenchSite::pages()) {
            require_page(stacks.url(stack, page.path), page.marker);
        }
    }
    out() << "OPcache: " << opcache.join(QStringLiteral(", ")) << Qt::endl;
    out() << QStringLiteral("wrk -t%1 -c%2 -d%3s --latency, %4 s warm-up, %5 round(s) per page and stack")
                 .arg(wrk.threads)
                 .arg(wrk.connections)
                 .arg(wrk.duration_s)
                 .arg(options.warmup_s)
                 .arg(options.rounds)
          << Qt::endl;

    QList<Measurement> measurements;
    for (const BenchPage& page : BenchSite::pages()) {
        // Both maps are filled per page across all rounds and summed up once the rounds are
        // through.
        std::map<Stack, QList<WrkFigures>> rounds;
        std::map<Stack, QList<double>> front_cpu;
        for (int round = 0; round < options.rounds; ++round) {
            // Each round starts with another stack, so none always runs on a machine warmed by the others.
            for (int offset = 0; offset < STACKS.size(); ++offset) {
                // Round 0 takes the stacks from index 0 on; round 1 begins at index 1 and takes
                // index 0 last.
                const Stack stack = STACKS[(round + offset) % STACKS.size()];
                const QString url = stacks.url(stack, page.path);
                stacks.prepare(stack);
                if (is_instance(stack)) {
                    // Asked again before each measurement, since another Caddy may have started in
                    // the meantime and would share the admin port.
                    require_own_caddy_admin();
                }
                // prepare may have just restarted servers, so the page has to be seen again before
                // load is applied.
                require_page(url, page.marker);
                if (options.warmup_s > 0) {
                    // The figures are dropped; the run only brings caches and processes up to
                    // working state.
                    run_wrk(wrk, options.warmup_s, url, interruption);
                }
                const qint64 front = stacks.front_pid(stack);
                // Read after the warm-up, so that its CPU time is not charged to the measured
                // requests.
                const double cpu_before_ms = process_tree_cpu_ms(front);
                const WrkFigures figures = run_wrk(wrk, wrk.duration_s, url, interruption);
                // Skips stacks without a front server and avoids a division by zero. 3000 ms of
                // CPU time over 60000 requests gives 0.05 ms per request.
                if (front > 0 && figures.requests > 0) {
                    front_cpu[stack].append((process_tree_cpu_ms(front) - cpu_before_ms) /
                                            static_cast<double>(figures.requests));
                }
                out() << QStringLiteral("  %1 / %2: %3 req/s, p99 %4, %5 failed")
                             .arg(page.name, stack_name(stack))
                             .arg(figures.requests_per_second, 0, 'f', 0)
                             .arg(ms_text(figures.p99_ms))
                             .arg(figures.failed());
                if (figures.close_delimited > 0) {
                    out() << QStringLiteral(
                                 " (%1 answers ended by closing the connection, booked by wrk "
                                 "as read errors: not counted)")
                                 .arg(figures.close_delimited);
                }
                out() << Qt::endl;
                rounds[stack].append(figures);
            }
        }
        for (Stack stack : STACKS) {
            Measurement measurement;
            measurement.page = page.name;
            measurement.stack = stack;
            measurement.figures = median_round(rounds[stack]);
            // Without a front server there are no samples, and the field keeps its default.
            if (!front_cpu[stack].isEmpty()) {
                measurement.front_cpu_ms = median_of(front_cpu[stack]);
            }
            // Failures are added up over all rounds, as the median could hide a single bad one: 0,
            // 0 and 12 failures are reported as 12.
            for (const WrkFigures& figures : rounds[stack]) {
                measurement.failed_all += figures.failed();
            }
            measurements.append(measurement);
        }
    }

    // Tail latency while workers restart: one worker asked to end every second, each form.
    const BenchPage report = BenchSite::pages()[1];
    // One run per form, with no rounds and no median. Only the instance's forms take part, because
    // end_one_worker acts on the manager's pool alone.
    std::map<Stack, WrkFigures> with_restarts;
    for (Stack stack :
         {Stack::InstanceForkedWorkers, Stack::InstanceSharedSocket, Stack::InstancePortPerWorker}) {
        // Starting a form here also adds a sample to its start times.
        stacks.use_instance(listening_of(stack));
        const QString url = stacks.url(stack, report.path);
        require_page(url, report.marker);
        if (options.warmup_s > 0) {
            run_wrk(wrk, options.warmup_s, url, interruption);
        }
        with_restarts[stack] = run_with_restarts(stacks, wrk, url, interruption);
        out() << QStringLiteral("  %1 / %2, a worker ended every second: %3 req/s, p99 %4, %5 failed")
                     .arg(report.name, stack_name(stack))
                     .arg(with_restarts[stack].requests_per_second, 0, 'f', 0)
                     .arg(ms_text(with_restarts[stack].p99_ms))
                     .arg(with_restarts[stack].failed())
              << Qt::endl;
    }

    // OPcache after a restart of the workers: does a fresh worker load its scripts from the file cache?
    stacks.use_instance(platform_fcgi_listening());
    const QString pma = stacks.url(product, BenchSite::pages()[2].path);
    const QString cache_dir = site.layout().PHP_OPCACHE_DIR;
    // Counted before the loop below, which empties the directory.
    const int cached_files = files_below(cache_dir);
    QList<double> from_file_cache;
    QList<double> cold;
    QList<double> warm;
    for (int round = 0; round < 3; ++round) {
        // The directory itself is removed too, so it is created again before the new workers start
        // with it as their cache.
        QDir(cache_dir).removeRecursively();
        QDir().mkpath(cache_dir);
        // The restart also drops the scripts held in the old workers' memory; with the directory
        // empty, the next request has to compile everything.
        stacks.restart_workers();
        cold.append(timed_get_ms(pma));
        // Restarted once more, this time with the files the request before left behind, so that
        // only the memory is empty. The request after that finds the workers as they are and gives
        // the warm figure.
        stacks.restart_workers();
        from_file_cache.append(timed_get_ms(pma));
        warm.append(timed_get_ms(pma));
    }

    // The map sorts by the stacks' names, so the lines below come in alphabetical order and not in
    // the order of the starts.
    const QMap<QString, QString> figures_of_start = [&] {
        QMap<QString, QString> texts;
        for (const auto& [listening, times] : stacks.start_times()) {
            texts.insert(
                stack_name(instance_stack(listening)),
                QStringLiteral("%1 (median of %2)").arg(ms_text(median_of(times))).arg(times.size()));
        }
        return texts;
    }();

    // The collected results are printed together at the end; goal_lines gets an empty list if the
    // platform's form has no recorded start.
    out() << Qt::endl
          << "Serving benchmark, " << QDateTime::currentDateTime().toString(Qt::ISODate) << ", "
          << machine_note() << Qt::endl
          << "failed = non-2xx answers + socket errors (connect, read, write, timeout); complete answers "
             "that end by closing the connection (php -S) are not read errors"
          << Qt::endl
          << result_table(measurements) << Qt::endl
          << goal_lines(measurements, product, {BenchSite::pages()[1].name, BenchSite::pages()[2].name},
                        stacks.start_times().count(platform_fcgi_listening())
                            ? stacks.start_times().at(platform_fcgi_listening())
                            : QList<double>{})
          << Qt::endl;
    out() << "Instance start, from the pool's start to the first 200 through Caddy (Caddy started anew):"
          << Qt::endl;
    for (auto it = figures_of_start.cbegin(); it != figures_of_start.cend(); ++it) {
        out() << "    " << it.key() << ": " << it.value() << Qt::endl;
    }
    out() << report.name << ", one worker asked to end every second:" << Qt::endl;
    for (const auto& [stack, figures] : with_restarts) {
        out() << QStringLiteral("    %1: %2 req/s, p50 %3, p99 %4, %5 failed")
                     .arg(stack_name(stack))
                     .arg(figures.requests_per_second, 0, 'f', 0)
                     .arg(ms_text(figures.p50_ms), ms_text(figures.p99_ms))
                     .arg(figures.failed())
              << Qt::endl;
    }
    // The number of files is the one from before the cache was emptied, while the three times come
    // from the rounds after that.
    out() << QStringLiteral(
                 "OPcache file cache (%1): %2 files after the measurements; %3, first request "
                 "after the workers restart: %4 from the file cache, %5 with the file cache "
                 "emptied, %6 warm (medians of 3)")
                 .arg(stack_name(product))
                 .arg(cached_files)
                 .arg(BenchSite::pages()[2].name, ms_text(median_of(from_file_cache)),
                      ms_text(median_of(cold)), ms_text(median_of(warm)))
          << Qt::endl;
    // Restarts and workers given up cover every pool since the start, but the running workers are
    // those of the last pool only.
    out()
        << QStringLiteral(
               "Instance pool: %1 worker restarts (request quota and the ends asked for), %2 given up, %3 of "
               "%4 workers running at the end")
               .arg(stacks.restarts())
               .arg(stacks.given_up())
               .arg(stacks.running_workers())
               .arg(PHP_FCGI_WORKERS)
        << Qt::endl;
    // Missed goals show in the printed lines only; the exit status says that the benchmark ran
    // through.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the first event loop, timer or network request.
    QCoreApplication app(argc, argv);
    // Fifty instances hold more descriptors than the usual soft limit, as in the manager.
    raise_descriptor_limit();
    const Options options = parse_options(app);
    Interruption interruption;
    // By the time a handler prints, leaving run has already destroyed the stacks and the site, so
    // the servers have been told to stop before the message appears.
    try {
        return run(options, interruption);
    } catch (const AppError& error) {
        std::fprintf(stderr, "serving_bench: %s\n", qPrintable(error.message()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "serving_bench: %s\n", error.what());
    }
    return 1;
}
