// Throughput of one instance (Caddy + the php-cgi worker pool, started by the manager's own code) next
// to nginx + php-fpm and PHP's built-in server, on the same pages and php.ini, measured with wrk.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSysInfo>
#include <QTcpServer>
#include <QTextStream>
#include <QThread>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench_site.h"
#include "instances/caddy_firewall.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "interruption.h"
#include "platform/app_error.h"
#include "platform/tool_runner.h"
#include "result_table.h"
#include "rival_servers.h"
#include "settings/port_probe.h"
#include "wrk_run.h"

namespace {

constexpr int INSTANCE_INDEX = 0;
constexpr int FPM_CHILDREN = 4;
constexpr int READY_WAIT_MS = 10000;

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// Ports on 127.0.0.1 that were free a moment ago, all different: the listeners are held until each has one.
QList<int> free_loopback_ports(int count) {
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    QList<int> ports;
    for (int n = 0; n < count; ++n) {
        auto listener = std::make_unique<QTcpServer>();
        if (!listener->listen(QHostAddress::LocalHost, 0)) {
            throw failure(QStringLiteral("no free port on 127.0.0.1: %1").arg(listener->errorString()));
        }
        ports.append(listener->serverPort());
        listeners.push_back(std::move(listener));
    }
    return ports;
}

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// One GET with the event loop running, so the pool keeps being supervised meanwhile.
HttpAnswer http_get(const QString& url) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(5000);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// Waits until the page answers 200 with its marker, so no stack is measured before it serves the page.
void require_page(const QString& url, const QString& marker) {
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
    throw failure(QStringLiteral("%1 answered %2 without \"%3\":\n%4")
                      .arg(url)
                      .arg(answer.status)
                      .arg(marker, QString::fromUtf8(answer.body.left(2000))));
}

// Listening sockets on 127.0.0.1:2019. Caddy binds its admin endpoint with SO_REUSEPORT, so a second
// Caddy (another manager, a test run) shares it unnoticed, and its `caddy reload` may land in ours.
int caddy_admin_listeners() {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return 0;
    }
    int listeners = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == "0100007F:07E3" && fields[3] == "0A") {
            ++listeners;
        }
    }
    return listeners;
}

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
        load = QString::fromUtf8(loadavg.readAll()).section(u' ', 0, 2);
    }
    return QStringLiteral("%1, %2 cores, %3, load %4")
        .arg(cpu.isEmpty() ? QSysInfo::currentCpuArchitecture() : cpu)
        .arg(QThread::idealThreadCount())
        .arg(QSysInfo::prettyProductName(), load.isEmpty() ? QStringLiteral("?") : load);
}

struct Options {
    WrkSettings wrk;
    int warmup_s = 2;
    int rounds = 1;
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
    parser.addOptions({duration, threads, connections, warmup, rounds});
    parser.process(app);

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
    options.wrk.connections = positive(connections, options.wrk.threads);
    options.warmup_s = positive(warmup, 0);
    options.rounds = positive(rounds, 1);
    return options;
}

// Everything the benchmark starts, stopped in reverse order when it goes out of scope.
class Stacks {
  public:
    // ports: the instance's site, nginx, php-fpm, php -S.
    Stacks(const BenchSite& site, const QList<int>& ports)
        : site_(site),
          ports_(
              {{Stack::Instance, ports[0]}, {Stack::NginxPhpFpm, ports[1]}, {Stack::PhpBuiltin, ports[3]}}),
          firewall_(make_system_caddy_firewall(site.layout(), runner_, elevation_, clock_)),
          pool_(site.layout()),
          caddy_(site.layout(), instances_, pool_, *firewall_, runner_),
          nginx_fpm_(site.layout(), site.webroot(), site.rivals_dir() + QStringLiteral("/nginx-fpm"),
                     ports[1], ports[2], FPM_CHILDREN) {
        QObject::connect(&pool_, &PhpWorkerPool::worker_restarted, [this] { ++restarts_; });
        QObject::connect(&pool_, &PhpWorkerPool::worker_given_up, [this] { ++given_up_; });
    }

    ~Stacks() {
        php_builtin_.reset();
        nginx_fpm_.stop();
        // The instance goes the way the manager stops it: the pool, then Caddy follows the pools.
        pool_._stop_php_cgi_workers(INSTANCE_INDEX);
        try {
            caddy_.reload_or_stop_local_caddy();
        } catch (const AppError& error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        }
    }

    void start() {
        Instance inst;
        inst.name = QStringLiteral("bench");
        inst.host = QStringLiteral("127.0.0.1");
        inst.port = ports_.at(Stack::Instance);
        inst.webroot = site_.webroot_setting();
        instances_.append(inst);
        pool_._start_php_cgi_workers(INSTANCE_INDEX, instances_[INSTANCE_INDEX]);
        caddy_.ensure_local_caddy_running();

        nginx_fpm_.start();
        php_builtin_ = start_php_builtin_server(site_.layout(), site_.webroot(), site_.rivals_dir(),
                                                ports_.at(Stack::PhpBuiltin));
    }

    QString url(Stack stack, const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(ports_.at(stack)).arg(path);
    }

    int restarts() const { return restarts_; }
    int given_up() const { return given_up_; }
    int running_workers() const {
        int running = 0;
        if (pool_.has_pool(INSTANCE_INDEX)) {
            for (const auto& worker : pool_.instance_workers().at(INSTANCE_INDEX)) {
                running += worker->is_running() ? 1 : 0;
            }
        }
        return running;
    }

  private:
    const BenchSite& site_;
    const std::map<Stack, int> ports_;
    QList<Instance> instances_;
    ProcessToolRunner runner_;
    SystemElevation elevation_;
    SteadyClock clock_;
    std::unique_ptr<CaddyFirewall> firewall_;
    PhpWorkerPool pool_;
    LocalCaddyServer caddy_;
    NginxPhpFpm nginx_fpm_;
    std::unique_ptr<ServerProcess> php_builtin_;
    int restarts_ = 0;
    int given_up_ = 0;
};

const QList<Stack> STACKS = {Stack::Instance, Stack::NginxPhpFpm, Stack::PhpBuiltin};

int run(const Options& options, Interruption& interruption) {
    if (!port_is_free(QStringLiteral("127.0.0.1"), 2019)) {
        throw failure(QStringLiteral(
            "127.0.0.1:2019 is in use; the instance's Caddy needs its admin endpoint there. Stop the "
            "program holding it (a system caddy.service?) and run again."));
    }
    out() << "Provisioning a temporary application directory ..." << Qt::endl;
    const BenchSite site;
    WrkSettings wrk = options.wrk;
    wrk.status_script = site.status_script();

    Stacks stacks(site, free_loopback_ports(4));
    stacks.start();
    require_own_caddy_admin();
    out() << "Started: " << stack_name(Stack::Instance) << " at " << stacks.url(Stack::Instance, {}) << ", "
          << stack_name(Stack::NginxPhpFpm) << " at " << stacks.url(Stack::NginxPhpFpm, {}) << ", "
          << stack_name(Stack::PhpBuiltin) << " at " << stacks.url(Stack::PhpBuiltin, {}) << Qt::endl;

    QStringList opcache;
    for (Stack stack : STACKS) {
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
        std::map<Stack, QList<WrkFigures>> rounds;
        for (int round = 0; round < options.rounds; ++round) {
            // Each round starts with another stack, so none always runs on a machine warmed by the others.
            for (int offset = 0; offset < STACKS.size(); ++offset) {
                const Stack stack = STACKS[(round + offset) % STACKS.size()];
                const QString url = stacks.url(stack, page.path);
                if (stack == Stack::Instance) {
                    require_own_caddy_admin();
                    require_page(url, page.marker);
                }
                if (options.warmup_s > 0) {
                    run_wrk(wrk, options.warmup_s, url, interruption);
                }
                const WrkFigures figures = run_wrk(wrk, wrk.duration_s, url, interruption);
                out() << QStringLiteral("  %1 / %2: %3 req/s, %4 failed")
                             .arg(page.name, stack_name(stack))
                             .arg(figures.requests_per_second, 0, 'f', 0)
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
            for (const WrkFigures& figures : rounds[stack]) {
                measurement.failed_all += figures.failed();
            }
            measurements.append(measurement);
        }
    }

    out() << Qt::endl
          << "Serving benchmark, " << QDateTime::currentDateTime().toString(Qt::ISODate) << ", "
          << machine_note() << Qt::endl
          << "failed = non-2xx answers + socket errors (connect, read, write, timeout); complete answers "
             "that end by closing the connection (php -S) are not read errors"
          << Qt::endl
          << result_table(measurements) << Qt::endl
          << goal_lines(measurements, {BenchSite::pages()[1].name, BenchSite::pages()[2].name})
          << QStringLiteral(
                 "Instance pool: %1 worker restarts after the request quota, %2 given up, %3 of %4 "
                 "workers running at the end")
                 .arg(stacks.restarts())
                 .arg(stacks.given_up())
                 .arg(stacks.running_workers())
                 .arg(PHP_FCGI_WORKERS)
          << Qt::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parse_options(app);
    Interruption interruption;
    try {
        return run(options, interruption);
    } catch (const AppError& error) {
        std::fprintf(stderr, "serving_bench: %s\n", qPrintable(error.message()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "serving_bench: %s\n", error.what());
    }
    return 1;
}
