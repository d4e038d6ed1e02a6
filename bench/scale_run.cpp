/*
 * Measures how a growing number of instances behaves when the manager starts them by itself.
 * run_scale builds a complete manager side on the benchmark's application directory, arms one
 * start timer per instance and polls over HTTP until each has answered or the wait ends. It then
 * reads the memory of the running servers, times the shutdown and returns one row. One clock
 * serves both the recorded start times and the answer times, so they can be subtracted from each
 * other. The table and goal functions at the end only format finished rows.
 */
#include "scale_run.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench_site.h"
#include "instances/caddy_firewall.h"
#include "instances/instance_control.h"
#include "instances/instance_table.h"
#include "instances/job_process.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "instances/scheduled_jobs.h"
#include "interruption.h"
#include "loopback_ports.h"
#include "platform/clock.h"
#include "platform/elevation.h"
#include "platform/timer_scheduler.h"
#include "platform/tool_runner.h"
#include "platform/url_opener.h"
#include "platform/user_interface.h"
#include "process_figures.h"
#include "result_table.h"
#include "settings/port_probe.h"

namespace {

// The autostart's schedule as AppCore::start_autostart_services arms it: the first instance 500 ms after
// the start-up timer, then one every 250 ms.
constexpr int AUTOSTART_FIRST_MS = 500;
// The last of count instances is started at 500 + (count - 1) * 250 ms: with 50 instances that is
// 12750 ms after the clock starts.
constexpr int AUTOSTART_SPACING_MS = 250;
// How often each instance that does not answer yet is asked again.
constexpr int POLL_MS = 5;
// Counted from the clock's start, so the schedule itself uses up part of it. The wait for pending
// commands in run_scale uses the same limit with a timer of its own.
constexpr int ANSWER_WAIT_MS = 180000;
// Idle before the memory is read: the start's later steps (the table's refresh) are through by then.
constexpr int SETTLE_MS = 1000;

// What the instance control shows the user goes to stderr; boxes are counted as failures.
class PrintingUi : public UserInterface {
  public:
    void show_error(const QString& title, const QString& text) override { box(title, text); }
    void show_warning(const QString& title, const QString& text) override { box(title, text); }
    void show_info(const QString& title, const QString& text) override { box(title, text); }
    // Every question is answered with no, as nobody sits in front of the benchmark.
    bool ask_yes_no(const QString&, const QString&) override { return false; }
    void set_status(const QString&) override {}
    void set_db_status(const QString&) override {}
    void set_vpn_status(const QString&) override {}
    void set_opcache_status(const QString&) override {}

    int boxes() const { return boxes_; }

  private:
    void box(const QString& title, const QString& text) {
        // Counts errors, warnings and plain information alike; run_scale copies the sum into the
        // row's failures.
        ++boxes_;
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    }
    int boxes_ = 0;
};

// The table needs a view to write to; this one drops the rows and reports that nothing is
// selected.
class NoTableView : public InstanceTableView {
  public:
    void show_rows(const QList<InstanceRow>&) override {}
    std::optional<QString> selected_id() const override { return std::nullopt; }
    void select_id(const QString&) override {}
};

// Keeps the instance control from opening pages in a real browser during a run.
class NoBrowser : public UrlOpener {
  public:
    void open_url(const QString&) override {}
};

// The instances as the manager composes them, on the benchmark's application directory.
struct ManagerSide {
    // The members refer to one another, and C++ builds them in the order of their declaration, not
    // of this list. The runner, elevation and clock must therefore stay declared above the
    // firewall, and pool, caddy, table and jobs above control. Destruction runs the other way
    // round, so control goes before what it uses.
    ManagerSide(const BenchSite& site, const QList<Instance>& list)
        : instances(list),
          pool(site.layout()),
          firewall(make_system_caddy_firewall(site.layout(), *runner, elevation, clock)),
          caddy(site.layout(), instances, pool, firewall, runner),
          table(instances, pool, view, ui),
          jobs(site.layout(), qt_timer_scheduler(), job_launcher),
          control(site.layout(), instances, pool, jobs, caddy, table, ui, qt_timer_scheduler(), browser,
                  port_is_free) {}

    // The workers (with what they forked) and Caddy.
    QList<qint64> server_pids() const {
        QList<qint64> pids;
        for (const auto& [index, workers] : pool.instance_workers()) {
            for (const auto& worker : workers) {
                // A worker object can outlast its process; only running ones have memory to read.
                if (worker->is_running()) {
                    pids.append(worker->pid());
                }
            }
        }
        // caddy_process() can be null, so it is checked before its state is asked.
        if (caddy.caddy_process() && caddy.caddy_process()->is_running()) {
            pids.append(caddy.caddy_process()->pid());
        }
        return pids;
    }

    QList<Instance> instances;
    PrintingUi ui;
    NoTableView view;
    NoBrowser browser;
    SystemElevation elevation;
    SteadyClock clock;
    std::shared_ptr<ProcessToolRunner> runner = std::make_shared<ProcessToolRunner>();
    PhpWorkerPool pool;
    std::shared_ptr<CaddyFirewall> firewall;
    LocalCaddyServer caddy;
    InstanceTable table;
    ServerJobLauncher job_launcher;
    ScheduledJobs jobs;
    InstanceControl control;
};

QList<Instance> autostart_instances(const BenchSite& site, int count) {
    // All ports are fetched in one call, before any instance listens; the loop below needs at
    // least count of them.
    const QList<int> ports = free_loopback_ports(count);
    QList<Instance> instances;
    for (int n = 0; n < count; ++n) {
        Instance inst;
        inst.name = QStringLiteral("bench-%1").arg(n + 1);
        inst.port = ports[n];
        inst.webroot = site.webroot_setting();
        inst.autostart = true;
        instances.append(inst);
    }
    return instances;
}

// Asks every instance that has not answered 200 yet again every POLL_MS, one request in flight per
// instance, until all have or the wait is over. The time each first answered, from clock's start.
QList<double> wait_for_answers(const QList<Instance>& instances, const QElapsedTimer& clock,
                               Interruption& interruption) {
    QNetworkAccessManager network;
    // The requests go to the loopback address, so a configured proxy must not get in between.
    network.setProxy(QNetworkProxy::NoProxy);
    // -1 marks an instance without an answer; run_scale counts the entries from 0 upwards as
    // answering.
    QList<double> answered(instances.size(), -1);
    std::vector<bool> in_flight(static_cast<size_t>(instances.size()), false);
    int missing = static_cast<int>(instances.size());
    // Declared after network and therefore destroyed before it: the reply handlers are bound to
    // loop and are disconnected before network takes its unfinished replies down. Otherwise an
    // aborted reply could still call a handler that writes to locals already gone.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // This is the only way out when some instance never answers; the entries collected so far
        // are returned.
        if (clock.elapsed() > ANSWER_WAIT_MS || interruption.requested()) {
            loop.quit();
            return;
        }
        for (int n = 0; n < instances.size(); ++n) {
            if (answered[n] >= 0 || in_flight[static_cast<size_t>(n)]) {
                continue;
            }
            QNetworkRequest request(QUrl(instance_url(instances[n]) + BenchSite::pages()[0].path));
            // A server that accepts the connection but stays silent would block its instance's
            // slot; after 2 s the request fails, and the next poll asks again.
            request.setTransferTimeout(2000);
            QNetworkReply* reply = network.get(request);
            in_flight[static_cast<size_t>(n)] = true;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, n] {
                reply->deleteLater();
                in_flight[static_cast<size_t>(n)] = false;
                // A refused connection, normal before the instance's start timer has fired,
                // carries no status code and reads as 0, so it counts as not answered yet.
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
                    answered[n] < 0) {
                    answered[n] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                    if (--missing == 0) {
                        loop.quit();
                    }
                }
            });
        }
    });
    poll.start(POLL_MS);
    loop.exec();
    return answered;
}

// Blocks the caller but not the program: timers, process signals and replies are still handled
// during the wait.
void let_events_run(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Negative values are the marker for not measured, so they must not be printed as times.
QString ms_or_dash(double value) {
    return value < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(value, 0, 'f', 0);
}

QString mib(qint64 kib) {
    return QStringLiteral("%1 MB").arg(static_cast<double>(kib) / 1024.0, 0, 'f', 1);
}

qint64 per_instance_kib(const ScaleRow& row) {
    return row.instances > 0 ? row.pss_kib / row.instances : 0;
}

}  // namespace

ScaleRow run_scale(const BenchSite& site, int count, Interruption& interruption) {
    ManagerSide manager(site, autostart_instances(site, count));
    ScaleRow row;
    row.instances = count;

    // The start-up timer's part: announce the starts and arm one timer each.
    QElapsedTimer clock;
    clock.start();
    manager.control.begin_autostart(count);
    QList<double> started(count, -1);
    for (int n = 0; n < count; ++n) {
        // The timer is bound to control and dies with it. The start time is taken before the call,
        // so the time autostart_instance itself needs counts towards the answer.
        QTimer::singleShot(AUTOSTART_FIRST_MS + n * AUTOSTART_SPACING_MS, &manager.control, [&, n] {
            started[n] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            manager.control.autostart_instance(n);
        });
    }
    const QList<double> answered = wait_for_answers(manager.instances, clock, interruption);
    double last_answer = 0;
    for (double at : answered) {
        row.answering += at >= 0 ? 1 : 0;
        last_answer = std::max(last_answer, at);
    }
    // With one answer missing both figures keep their -1. Otherwise, with 10 instances started
    // from 500 to 2750 ms and the last answer at 2900 ms, they are 2400 and 150 ms.
    if (row.answering == count) {
        row.all_answering_ms = last_answer - started.first();
        row.after_last_start_ms = last_answer - started.last();
    }

    // Idle: every command through, then a moment without requests.
    QElapsedTimer busy_wait;
    busy_wait.start();
    // Goes on in slices of 10 ms, so commands that finish through events can do so and an
    // interruption is noticed soon.
    while (manager.control.busy() && busy_wait.elapsed() < ANSWER_WAIT_MS && !interruption.requested()) {
        let_events_run(10);
    }
    let_events_run(SETTLE_MS);
    // Must come before the shutdown, since server_pids lists running processes only.
    row.pss_kib = processes_pss_kib(manager.server_pids());

    QElapsedTimer shutdown;
    shutdown.start();
    manager.control.stop_all_instances();
    row.shutdown_ms = static_cast<double>(shutdown.nsecsElapsed()) / 1e6;
    // Read after the shutdown, so boxes shown while stopping count too.
    row.failures = manager.ui.boxes();
    // Thrown only here, after the instances were stopped in the regular way; the incomplete row is
    // dropped.
    if (interruption.requested()) {
        throw std::runtime_error("interrupted");
    }
    return row;
}

QString scale_table(const QList<ScaleRow>& rows) {
    QString table = QStringLiteral(
        "| instances | answering | all answering (from the first start) | after the last start | PSS "
        "(workers + Caddy) | PSS per idle instance | shutdown | boxes |\n"
        "|----------:|----------:|-------------------------------------:|---------------------:|-----------"
        "---------:|----------------------:|---------:|------:|\n");
    for (const ScaleRow& row : rows) {
        table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |\n")
                     .arg(row.instances)
                     .arg(row.answering)
                     .arg(ms_or_dash(row.all_answering_ms), ms_or_dash(row.after_last_start_ms),
                          mib(row.pss_kib), mib(per_instance_kib(row)), ms_or_dash(row.shutdown_ms))
                     .arg(row.failures);
    }
    return table;
}

QString scale_goal_lines(const QList<ScaleRow>& rows) {
    if (rows.isEmpty()) {
        return {};
    }
    // The rows may come in any order; max_element needs at least one, which the check above
    // ensures.
    const ScaleRow& largest =
        *std::max_element(rows.begin(), rows.end(),
                          [](const ScaleRow& a, const ScaleRow& b) { return a.instances < b.instances; });
    const QString who = QStringLiteral("%1 instances").arg(largest.instances);
    QStringList lines;
    // The test for >= 0 is needed because the -1 of a run with missing answers would otherwise
    // pass as being below 500.
    lines.append(QStringLiteral("%1 %2: all answering within 500 ms after the schedule's last start: %3 "
                                "(%4 of %5 answering)")
                     .arg(verdict(largest.after_last_start_ms >= 0 && largest.after_last_start_ms <= 500),
                          who, ms_or_dash(largest.after_last_start_ms))
                     .arg(largest.answering)
                     .arg(largest.instances));
    lines.append(QStringLiteral("%1 %2: shutdown at most 2000 ms: %3")
                     .arg(verdict(largest.shutdown_ms <= 2000), who, ms_or_dash(largest.shutdown_ms)));
    lines.append(
        QStringLiteral("%1 %2: PSS per idle instance at most 15 MB: %3")
            .arg(verdict(per_instance_kib(largest) <= 15 * 1024), who, mib(per_instance_kib(largest))));
    return lines.join(u'\n') + u'\n';
}
