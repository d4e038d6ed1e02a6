// The gateway under many agents: registrations per second with every agent registering at once (with
// their latencies), heartbeats per second sustained by several client threads, and the gateway's memory
// with all agents registered.
//
//   bench_gateway [--agents N] [--threads T] [--seconds S]     (defaults 1000, 8, 10)
//
// It runs the gateway's own command line (`serve`, `token add`) as a program of its own on the loopback,
// with 127.0.0.0/16 as the overlay, and sends the manager's requests through the manager's own client
// (vpn_api_post over libcurl), each agent on its own connection as a manager does. The gateway's hub
// records its peers instead of making a WireGuard interface (so no thousand tunnels are needed): a peer
// costs a rewrite of a small file instead of a `wg set` run. The database is in a folder under the current
// directory, so its commits reach the disk as in production. Run it in a network namespace of its own:
//
//   unshare -n sh -c 'ip link set lo up && build/bench/bench_gateway'
//
// Prints figures; it never judges them.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/app_error.h"
#include "platform/http_client.h"
#include "publish/proxy_reachability.h"
#include "vpn/controller_client.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// The values used for options that the command line leaves out.
struct Options {
    int agents = 1000;
    int threads = 8;
    int seconds = 10;
};

// Reads name and value pairs. A last name without a value is ignored, and an unknown name is
// skipped together with its value. Text that is no number converts to 0 and is raised to the
// minimum: "--agents x --threads 500" gives 1 agent, 256 threads and the default 10 seconds.
Options parse_options(const QStringList& arguments) {
    Options options;
    for (int i = 0; i + 1 < arguments.size(); i += 2) {
        const int value = arguments[i + 1].toInt();
        if (arguments[i] == QStringLiteral("--agents")) {
            options.agents = std::clamp(value, 1, 60000);
        } else if (arguments[i] == QStringLiteral("--threads")) {
            options.threads = std::clamp(value, 1, 256);
        } else if (arguments[i] == QStringLiteral("--seconds")) {
            options.seconds = std::clamp(value, 1, 3600);
        }
    }
    return options;
}

// A port no one listens on right now.
int free_loopback_port() {
    // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname then
    // reads back which. Closing the socket frees the port for the gateway.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A WireGuard public key's form: Base64 of 32 random bytes.
std::string random_key() {
    // The buffer may start uninitialized because fillRange overwrites all of it: 8 values of 4
    // bytes are the 32 bytes. Their Base64 form has 44 characters.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
    return bytes.toBase64().toStdString();
}

// Keeps the fraction, so 1500 microseconds give 1.5.
double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The value at fraction q of sorted figures (nearest rank).
double quantile(std::vector<double> values, double q) {
    // Without this, size() - 1 would wrap around for an empty list, as it does when every request
    // failed.
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cast rounds to the nearest index. With 10 values, q = 0.5 gives 4.5 +
    // 0.5 = 5, the sixth smallest, and q = 0.99 gives 8.91 + 0.5 = 9.41, cut to 9, the largest.
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

// Rss and Pss of a process in KiB, from /proc/PID/smaps_rollup.
std::pair<long, long> memory_kib(qint64 pid) {
    // Both figures stay 0 when the file cannot be opened, for instance because the process has
    // ended.
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    long rss = 0;
    long pss = 0;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            // simplified() folds the padding between the columns, so "Rss:    2048 kB" splits into
            // "Rss:", "2048" and "kB".
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "Rss:") {
                rss = parts[1].toLong();
            } else if (parts.size() >= 2 && parts[0] == "Pss:") {
                pss = parts[1].toLong();
            }
        }
    }
    return {rss, pss};
}

QString first_line_of(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
}

// One gateway with its configuration, state and log in a temporary folder. The constructor only
// writes the configuration; token() and start() each launch the program with it. dir_ is declared
// before process_, so the folder is removed only after the process object is gone.
class BenchGateway {
  public:
    BenchGateway()
        : dir_(QDir::current().filePath(QStringLiteral("gateway-bench-XXXXXX"))),
          controller_port_(free_loopback_port()),
          proxy_port_(free_loopback_port()) {
        // The file is flushed and closed when ini goes out of scope at the end of the constructor,
        // before token() or start() hands its path to a program.
        QFile ini(dir_.filePath(QStringLiteral("gateway.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("cannot write gateway.ini in " + dir_.path().toStdString());
        }
        // The two APIs listen on different loopback addresses, so they would not collide even if
        // both port searches returned the same number. The proxy API's address is also the
        // gateway's own address in the overlay.
        ini.write(QStringLiteral(
                      "[gateway]\noverlay_subnet = 127.0.0.0/16\npublic_endpoint = vpn.example.org:51820\n"
                      "public_domain = example.org\ncontroller_listen = 127.0.0.1:%1\n"
                      "proxy_api_listen = 127.0.0.254:%2\nstate_dir = %3\nheartbeat_interval = 30\n"
                      "[wireguard]\naddress = 127.0.0.254/16\n")
                      .arg(controller_port_)
                      .arg(proxy_port_)
                      .arg(dir_.filePath(QStringLiteral("state")))
                      .toUtf8());
    }
    ~BenchGateway() {
        // Asks the gateway to end and waits up to 10 s before killing it. This has to finish
        // before the members are destroyed, since the log and the state lie in the folder that
        // dir_ removes.
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Runs the command line once as a short process with the same configuration that serve gets.
    // Its trimmed standard output is the token, so an empty output counts as a failure just like a
    // nonzero exit code.
    QString token() {
        QProcess cli;
        cli.start(QStringLiteral(RECORDED_HUB_GATEWAY),
                  {QStringLiteral("--config"), config(), QStringLiteral("token"), QStringLiteral("add")});
        cli.waitForFinished(30000);
        const QString token = QString::fromUtf8(cli.readAllStandardOutput()).trimmed();
        if (cli.exitCode() != 0 || token.isEmpty()) {
            throw std::runtime_error("token add failed: " + cli.readAllStandardError().toStdString());
        }
        return token;
    }
    void start() {
        // A line per registration would drown the figures; the log stays with the state until the end.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // The output file must be set before the process starts, and the merged channels send
        // errors there too.
        process_.setStandardOutputFile(dir_.filePath(QStringLiteral("gateway.log")));
        process_.start(QStringLiteral(RECORDED_HUB_GATEWAY),
                       {QStringLiteral("--config"), config(), QStringLiteral("serve")});
        QElapsedTimer waited;
        waited.start();
        // An empty error text means that the connection succeeded, which ends the wait. Each
        // attempt gets 500 ms, with a pause of 50 ms between attempts.
        while (!tcp_connect_error(QStringLiteral("127.0.0.1"), controller_port_, 500).isEmpty()) {
            // A process that has already ended will not open its port, so it is reported at once
            // instead of after 30 s. The first log line usually tells more than the timeout would.
            if (process_.state() == QProcess::NotRunning || waited.elapsed() > 30000) {
                throw std::runtime_error(
                    "the gateway did not come up: " +
                    first_line_of(dir_.filePath(QStringLiteral("gateway.log"))).toStdString());
            }
            QThread::msleep(50);
        }
    }
    // Is 0 while no process runs, so it is useful only after start().
    qint64 pid() const { return process_.processId(); }
    QString controller_url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(controller_port_); }

  private:
    QString config() const { return dir_.filePath(QStringLiteral("gateway.ini")); }

    QTemporaryDir dir_;
    int controller_port_;
    int proxy_port_;
    QProcess process_;
};

// The result of one thread or of a whole run. Latencies are kept for successful requests only, so
// the number of requests is latencies_ms.size() + failed.
struct Outcome {
    std::vector<double> latencies_ms;
    int failed = 0;
    QString first_failure;
};

// Keeps only the first reason; later failures just raise the count.
void count_failure(Outcome& outcome, const QString& why) {
    if (outcome.failed++ == 0) {
        outcome.first_failure = why;
    }
}

// The same index always gives the same name, which is how the heartbeats reach the agents
// registered before.
std::string agent_id(int index) {
    return "appserver-bench-" + std::to_string(index);
}

// Every agent on a thread of its own, released together; each latency from the release to its answer.
Outcome register_at_once(const VpnSettings& settings, int agents, double& elapsed_ms) {
    // One slot per agent, all allocated before the threads start. Each thread writes to its own
    // slot and the vector never grows, so no lock is needed.
    std::vector<Outcome> per_agent(static_cast<std::size_t>(agents));
    std::atomic<bool> released = false;
    std::atomic<int> ready = 0;
    Clock::time_point release;
    std::vector<std::thread> threads;
    threads.reserve(per_agent.size());
    for (int i = 0; i < agents; ++i) {
        // The index is captured by value because the loop goes on changing it. The references stay
        // valid because all threads are joined before the function returns.
        threads.emplace_back([&, i] {
            CurlHttpClient http;
            // Client and payload are built before the thread reports ready, so making the key is
            // not part of the latency.
            const ordered_json payload = {{"agent_id", agent_id(i)},
                                          {"hostname", "bench-" + std::to_string(i)},
                                          {"public_key", random_key()},
                                          {"lan_networks", ordered_json::array()}};
            ready.fetch_add(1);
            while (!released.load()) {
                std::this_thread::yield();
            }
            Outcome& mine = per_agent[static_cast<std::size_t>(i)];
            try {
                const ordered_json answer = vpn_api_post(http, settings, "/api/agent/register", payload);
                if (answer.value("ok", false)) {
                    // Measured from the common release and not from the thread's own send, so the
                    // time a thread waits for a processor counts too.
                    mine.latencies_ms.push_back(milliseconds(Clock::now() - release));
                } else {
                    count_failure(mine, QString::fromStdString(answer.dump()));
                }
            } catch (const AppError& error) {
                count_failure(mine, error.message());
            }
        });
    }
    // Releasing earlier would let late threads register after the rush.
    while (ready.load() < agents) {
        std::this_thread::yield();
    }
    // The time must be written before the flag is set. It is a plain variable, and the atomic
    // store and load of released make it visible to the threads that read it.
    release = Clock::now();
    released = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    elapsed_ms = milliseconds(Clock::now() - release);
    Outcome all;
    for (const Outcome& one : per_agent) {
        all.latencies_ms.insert(all.latencies_ms.end(), one.latencies_ms.begin(), one.latencies_ms.end());
        // Tested before the count is added below, so the text comes from the lowest numbered agent
        // that failed.
        if (one.failed > 0 && all.failed == 0) {
            all.first_failure = one.first_failure;
        }
        all.failed += one.failed;
    }
    return all;
}

// threads client threads, each sending the heartbeats of its share of the agents in turn, one after
// the other, for the given time.
Outcome heartbeats_for(const VpnSettings& settings, int agents, int threads, int seconds,
                       double& elapsed_ms) {
    std::vector<Outcome> per_thread(static_cast<std::size_t>(threads));
    const Clock::time_point start = Clock::now();
    // A deadline shared by all threads. It is checked only before a request, so one already sent
    // is still finished and counted.
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            CurlHttpClient http;
            Outcome& mine = per_thread[static_cast<std::size_t>(t)];
            // Stepping by the thread count keeps the threads on different agents when it divides
            // the number of agents. With 1000 agents and 8 threads, thread 3 sends for 3, 11, up
            // to 995, then (995 + 8) % 1000 = 3 starts its round again.
            for (int agent = t; Clock::now() < end; agent = (agent + threads) % agents) {
                const ordered_json payload = {{"agent_id", agent_id(agent)},
                                              {"wg_running", true},
                                              {"routes", ordered_json::array()},
                                              {"error", ""},
                                              {"agent_version", "appserver-bench"}};
                // Taken anew for each request, after the payload is built, so the latency covers
                // only the request and its answer.
                const Clock::time_point sent = Clock::now();
                try {
                    const ordered_json answer = vpn_api_post(http, settings, "/api/agent/heartbeat", payload);
                    if (answer.value("ok", false)) {
                        mine.latencies_ms.push_back(milliseconds(Clock::now() - sent));
                    } else {
                        count_failure(mine, QString::fromStdString(answer.dump()));
                    }
                } catch (const AppError& error) {
                    count_failure(mine, error.message());
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // The real duration, which exceeds the requested seconds by the last requests. The rate is
    // worked out from this value.
    elapsed_ms = milliseconds(Clock::now() - start);
    Outcome all;
    for (const Outcome& one : per_thread) {
        all.latencies_ms.insert(all.latencies_ms.end(), one.latencies_ms.begin(), one.latencies_ms.end());
        if (one.failed > 0 && all.failed == 0) {
            all.first_failure = one.first_failure;
        }
        all.failed += one.failed;
    }
    return all;
}

// The rate counts successful requests only: 1000 in 2500 ms print as 400/s. The lower bound of 1
// ms keeps the division away from zero, and the quantile at 1.0 is the maximum.
void print_outcome(const char* what, const Outcome& outcome, double elapsed_ms) {
    std::printf("%s: %zu ok in %.0f ms = %.0f/s, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %d failed\n", what,
                outcome.latencies_ms.size(), elapsed_ms,
                static_cast<double>(outcome.latencies_ms.size()) * 1000.0 / std::max(elapsed_ms, 1.0),
                quantile(outcome.latencies_ms, 0.5), quantile(outcome.latencies_ms, 0.99),
                quantile(outcome.latencies_ms, 1.0), outcome.failed);
    if (outcome.failed > 0) {
        std::printf("    first failure: %s\n", outcome.first_failure.toUtf8().constData());
    }
}

// The kernel reports KiB, so 51200 prints as 50.0 MiB. RSS counts shared pages in full, PSS only
// this process's portion of them.
void print_memory(const char* when, qint64 pid) {
    const auto [rss, pss] = memory_kib(pid);
    std::printf("gateway memory %s: RSS %.1f MiB, PSS %.1f MiB\n", when, rss / 1024.0, pss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, which would shift the pairs of names and values.
    const Options options = parse_options(app.arguments().mid(1));
    try {
        std::printf("%s; load average %s; %u hardware threads\n",
                    QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8().constData(),
                    first_line_of(QStringLiteral("/proc/loadavg")).toUtf8().constData(),
                    std::thread::hardware_concurrency());
        // Lives inside the try block, so its destructor stops the gateway on success and also
        // before the handler below prints an exception.
        BenchGateway gateway;
        VpnSettings settings;
        settings.enabled = true;
        settings.controller_url = gateway.controller_url();
        // The token is created before serve starts, and every simulated agent uses this one.
        settings.agent_token = gateway.token();
        gateway.start();
        print_memory("idle", gateway.pid());

        double elapsed_ms = 0;
        // Has to come before the heartbeats, which are sent under the names registered here.
        const Outcome registered = register_at_once(settings, options.agents, elapsed_ms);
        const QString label = QStringLiteral("%1 agents registering at once").arg(options.agents);
        print_outcome(label.toUtf8().constData(), registered, elapsed_ms);
        print_memory(QStringLiteral("with %1 agents").arg(options.agents).toUtf8().constData(),
                     gateway.pid());

        // Overwrites elapsed_ms, so the registration figures must be printed before this call.
        const Outcome beats =
            heartbeats_for(settings, options.agents, options.threads, options.seconds, elapsed_ms);
        const QString beat_label = QStringLiteral("heartbeats, %1 client threads for %2 s")
                                       .arg(options.threads)
                                       .arg(options.seconds);
        print_outcome(beat_label.toUtf8().constData(), beats, elapsed_ms);
        print_memory("after the heartbeats", gateway.pid());
        std::printf("load average at the end %s\n",
                    first_line_of(QStringLiteral("/proc/loadavg")).toUtf8().constData());
    } catch (const std::exception& failure) {
        // Reached when the set-up fails. Failed requests are only counted and printed, and leave
        // the exit code at 0.
        std::fprintf(stderr, "bench_gateway: %s\n", failure.what());
        return 1;
    }
    return 0;
}
