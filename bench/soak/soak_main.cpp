// The manager over a working day in minutes: the real core with its real servers, a load client on every
// site, and a chaos loop that kills servers, fills the log disk and edits, restarts and imports
// instances. It checks that every site comes back after each fault, that no request fails outside a
// fault, that the settings files hold what was last saved, that no server is left orphaned and that the
// GUI thread answers, and prints the figures. Run it through bench/soak.sh, which gives it the private
// network, mount and PID namespaces it needs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <random>

#include "app/app_core.h"
#include "app/database_subsystem.h"
#include "app/instance_subsystem.h"
#include "chaos.h"
#include "event_wait.h"
#include "load_clients.h"
#include "resource_trend.h"
#include "server_processes.h"
#include "settings/app_layout.h"
#include "settings_watch.h"
#include "soak_figures.h"
#include "soak_manager.h"
#include "soak_sites.h"
#include "support/temp_app_dir.h"

namespace {

constexpr int STARTUP_LIMIT_MS = 180000;
constexpr int SHUTDOWN_LIMIT_MS = 30000;
constexpr int GUI_PROBE_MS = 1000;
constexpr const char* LOG_TMPFS_SIZE = "size=256m";

struct Options {
    int minutes = 3;
    unsigned seed = 0;
    bool mount_log_tmpfs = false;
};

// Flushed at once, so that progress shows during a long run even when stdout goes to a pipe or a
// file.
void print(const QString& text) {
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
}

// The exit code 2 tells a wrong command line apart from a failed run, which gives 1.
int usage() {
    std::fprintf(stderr, "usage: bench_soak [--minutes N] [--seed S] [--mount-log-tmpfs]\n");
    return 2;
}

// Gives nothing for an unknown option, a value that is no number, a missing value or a minute
// count below 1. Without --seed the seed is drawn at random; run() prints it, so the same one can
// be passed again.
std::optional<Options> parse(const QStringList& args) {
    Options options;
    options.seed = static_cast<unsigned>(std::random_device{}());
    for (qsizetype i = 1; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == QStringLiteral("--minutes") && i + 1 < args.size()) {
            // The index moves on to the value here, so the loop does not take it for an option. An
            // option at the very end has no value and falls through to the last branch.
            options.minutes = args[++i].toInt(&ok);
            ok = ok && options.minutes > 0;
        } else if (args[i] == QStringLiteral("--seed") && i + 1 < args.size()) {
            options.seed = args[++i].toUInt(&ok);
        } else if (args[i] == QStringLiteral("--mount-log-tmpfs")) {
            options.mount_log_tmpfs = true;
        } else {
            ok = false;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    return options;
}

// Blocks until the program ends and is true only for a normal exit with code 0 within 30 seconds.
// A program that cannot be started gives false as well.
bool run_tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// How late the GUI thread runs a timer armed for GUI_PROBE_MS, measured every time it fires, with when
// (on the run's clock) each lateness was seen.
class GuiProbe {
  public:
    struct Lateness {
        double at_ms = 0;
        double late_ms = 0;
    };
    // Needs a running event loop on this thread to fire; whatever keeps the loop from its events
    // shows up as lateness. The precise type matters because Qt's default timers may be off by 5
    // percent, 50 ms here. Being single-shot and armed anew after each sample, the timer measures
    // each interval on its own and a delay is not carried into the next.
    GuiProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // A slot that runs 1012.5 ms after arm() records a lateness of 12.5 ms.
            samples_.append(
                {run_clock_ms(), static_cast<double>(clock_.nsecsElapsed()) / 1e6 - GUI_PROBE_MS});
            arm();
        });
        arm();
    }
    void stop() { timer_.stop(); }
    // The largest lateness seen from from_ms on (before it: to_ms negative), the 99th percentile and the
    // number of samples, as a line of figures.
    QString figures(double from_ms, double to_ms) const {
        QList<double> late;
        Lateness worst;
        for (const Lateness& sample : samples_) {
            // Half-open range: a sample exactly at to_ms belongs to the period after it, so two
            // adjoining periods never share one.
            if (sample.at_ms >= from_ms && (to_ms < 0 || sample.at_ms < to_ms)) {
                late.append(sample.late_ms);
                worst = sample.late_ms > worst.late_ms ? sample : worst;
            }
        }
        // Without samples the line shows 0.0 ms at 0.0 s and a p99 of -1.0, the value percentile()
        // gives for an empty list.
        return QStringLiteral("late by at most %1 ms (at %2 s), p99 %3 ms, %4 samples")
            .arg(worst.late_ms, 0, 'f', 1)
            .arg(worst.at_ms / 1000.0, 0, 'f', 1)
            .arg(percentile(late, 99), 0, 'f', 1)
            .arg(late.size());
    }

  private:
    void arm() {
        clock_.start();
        timer_.start(GUI_PROBE_MS);
    }
    QTimer timer_;
    QElapsedTimer clock_;
    QList<Lateness> samples_;
};

// One run from the start-up to the printed verdict. A failed check is printed and counted by
// fail() without ending the run, so later checks still report; the count decides the exit code.
class Soak {
  public:
    Soak(const Options& options, const TempAppDir& dir) : options_(options), dir_(dir) {}
    int run();

  private:
    void fail(const QString& what) {
        ++failed_checks_;
        print(QStringLiteral("CHECK FAILED: %1\n").arg(what));
    }
    bool wait_for_startup(SoakManager& manager, Chaos& chaos, LoadClients& load);
    static void print_fault(const FaultRecord& fault);

    const Options options_;
    const TempAppDir& dir_;
    int failed_checks_ = 0;
};

// Holds once chaos reports steady, the database import file is gone, as many instances are started
// as the core lists, and each site has since answered a request that began in that state. False
// when the limit passes first.
bool Soak::wait_for_startup(SoakManager& manager, Chaos& chaos, LoadClients& load) {
    const QString database_import = dir_.layout().IMPORT_DIR + QStringLiteral("/datenbank.txt");
    double steady_since = -1;
    return run_events_until(
        [&] {
            if (!chaos.steady() || QFile::exists(database_import) ||
                manager.core().instance_subsystem().control.started_instances().size() <
                    manager.core().instances().size()) {
                // Starts the wait over: answers from before an interruption do not count towards
                // the start-up.
                steady_since = -1;
                return false;
            }
            // Set only on the first check that finds the state reached. Moving it along on later
            // checks would keep asking for ever newer answers.
            if (steady_since < 0) {
                steady_since = run_clock_ms();
            }
            for (int index = 0; index < static_cast<int>(load.targets().size()); ++index) {
                if (load.first_success_from(index, steady_since) < 0) {
                    return false;
                }
            }
            return true;
        },
        STARTUP_LIMIT_MS);
}

void Soak::print_fault(const FaultRecord& fault) {
    print(QStringLiteral("  [%1 s] %2 (%3): %4\n")
              .arg(fault.began_ms / 1000.0, 0, 'f', 1)
              .arg(fault_name(fault.kind), fault.detail,
                   fault.recovered_ms < 0 ? QStringLiteral("not over in time")
                                          : QStringLiteral("%1 ms").arg(fault.outage_ms(), 0, 'f', 0)));
}

int Soak::run() {
    const AppLayout& layout = dir_.layout();
    print(QStringLiteral("soak: %1 minutes, seed %2, application folder %3\n")
              .arg(options_.minutes)
              .arg(options_.seed)
              .arg(dir_.path()));
    const SoakSites sites = lay_out_sites(layout);
    LoadClients load(sites.load_targets());
    ResourceTrend trend;
    GuiProbe gui;
    // Held by pointer so that run() can destroy the manager before it judges the requests and
    // prints the figures.
    auto manager = std::make_unique<SoakManager>(layout);
    Chaos chaos(layout, *manager, sites, load, options_.seed, options_.mount_log_tmpfs);
    // The clients run during the start-up too, since wait_for_startup() needs their answers;
    // failures that end before judged_from_ms are left out of the verdict.
    load.start();
    if (!wait_for_startup(*manager, chaos, load)) {
        fail(QStringLiteral("the manager did not start every server and site within %1 s")
                 .arg(STARTUP_LIMIT_MS / 1000));
        print(QStringLiteral("  steady: %1, orphans: %2\n")
                  .arg(chaos.steady() ? QStringLiteral("yes") : QStringLiteral("no"),
                       describe(orphaned_servers())));
    }
    const double judged_from_ms = run_clock_ms();
    print(QStringLiteral("started: every server and site answers after %1 s; faults:\n")
              .arg(judged_from_ms / 1000.0, 0, 'f', 1));
    // Created only after the start-up because it takes the core's lists and vpn.ini as they are
    // now for the expected state.
    SettingsWatch settings(manager->core());
    trend.sample();
    // About 120 samples a run, but no closer than 5 seconds: 3 minutes would give 1500 ms and are
    // raised to 5000, 60 minutes give 30000.
    const int sample_every_ms = std::max(5000, options_.minutes * 60 * 1000 / 120);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { trend.sample(); });
    sampler.start(sample_every_ms);

    QList<FaultRecord> faults;
    QElapsedTimer run_clock;
    run_clock.start();
    const qint64 run_ms = static_cast<qint64>(options_.minutes) * 60 * 1000;
    bool stuck = false;
    while (!stuck && run_clock.elapsed() < run_ms) {
        run_events_for(chaos.next_pause_ms());
        // The pause may have used up the rest of the time, and no fault should begin after it. One
        // that began before the end is still run through, so a run can last longer than asked for.
        if (run_clock.elapsed() >= run_ms) {
            break;
        }
        FaultRecord fault = chaos.run_one();
        faults.append(fault);
        print_fault(fault);
        if (!fault.problem.isEmpty()) {
            fail(QStringLiteral("%1: %2").arg(fault_name(fault.kind), fault.problem));
        }
        if (fault.recovered_ms < 0) {
            // What follows would only measure the fault that is not over.
            stuck = true;
            fail(QStringLiteral("%1 (%2): not every site answered again within %3 s")
                     .arg(fault_name(fault.kind), fault.detail)
                     .arg(Chaos::RECOVERY_LIMIT_MS / 1000));
        }
        // Must come before the check: the fault's own save changes server.ini, and check() would
        // otherwise compare it with the bytes of the save before.
        if (fault.saved) {
            settings.saved();
        }
        if (const QString problem = settings.check(); !problem.isEmpty()) {
            fail(QStringLiteral("after %1: %2").arg(fault_name(fault.kind), problem));
        }
        if (const QList<ServerProcessInfo> orphans = orphaned_servers(); !orphans.isEmpty()) {
            fail(QStringLiteral("after %1: orphaned servers: %2")
                     .arg(fault_name(fault.kind), describe(orphans)));
        }
    }
    // A moment without faults: any failure now lies outside every window.
    run_events_for(3000);
    // Serves as the end of the window for a fault that never recovered.
    const double run_end_ms = run_clock_ms();
    trend.sample();
    // The clients stop before the manager is closed, so that the shutdown does not add failed
    // requests outside the windows.
    load.stop();
    sampler.stop();
    gui.stop();

    // Checked here and once more after the shutdown, so that a change made by closing can be told
    // from an earlier one.
    if (const QString problem = settings.check(); !problem.isEmpty()) {
        fail(QStringLiteral("at the end: %1").arg(problem));
    }
    QElapsedTimer shutdown;
    shutdown.start();
    manager->core().on_close(true);
    // Times the on_close() call alone; the wait for the servers to disappear comes after it and is
    // not included.
    const double shutdown_ms = static_cast<double>(shutdown.nsecsElapsed()) / 1e6;
    // The result is not needed, as the list read next both decides the check and names what is
    // left. Servers are looked for by name here, whoever their parent is.
    run_events_until([] { return living_servers().isEmpty(); }, SHUTDOWN_LIMIT_MS);
    if (const QList<ServerProcessInfo> left = living_servers(); !left.isEmpty()) {
        fail(QStringLiteral("servers left after the shutdown: %1").arg(describe(left)));
    }
    if (const QString problem = settings.check(); !problem.isEmpty()) {
        fail(QStringLiteral("after the shutdown: %1").arg(problem));
    }
    // Read now because the boxes are reached through the manager, which the next line destroys.
    // The settings watch refers to its core, so check() and saved() must not be called after that
    // either.
    const int boxes = static_cast<int>(manager->ui().boxes().size());
    manager.reset();

    const RequestVerdict verdict = judge_requests(load, faults, judged_from_ms, run_end_ms);
    // Prints at most 20 of them to keep the output readable; the check below gives the full
    // number.
    for (const StrayFailure& stray : verdict.outside_windows.mid(0, 20)) {
        print(QStringLiteral("  failed outside every fault: %1 at %2 s (%3 ms)\n")
                  .arg(stray.site)
                  .arg(stray.began_ms / 1000.0, 0, 'f', 1)
                  .arg(stray.ended_ms - stray.began_ms, 0, 'f', 0));
    }
    if (!verdict.outside_windows.isEmpty()) {
        fail(QStringLiteral("%1 requests failed outside every fault's window")
                 .arg(verdict.outside_windows.size()));
    }

    print(QStringLiteral("\n%1 faults (seed %2):\n").arg(faults.size()).arg(options_.seed) +
          outage_table(faults));
    print(QStringLiteral("\nrequests: %1, failed within fault windows: %2, failed outside: %3\n")
              .arg(verdict.requests)
              .arg(verdict.failed_in_windows)
              .arg(verdict.outside_windows.size()));
    // The end of the start-up splits the samples in two: -1 leaves the first period open at its
    // end, and the second runs from 0 up to that moment.
    print(QStringLiteral("GUI thread, a %1 ms timer: during the faults %2; during the start-up %3\n")
              .arg(GUI_PROBE_MS)
              .arg(gui.figures(judged_from_ms, -1), gui.figures(0, judged_from_ms)));
    print(QStringLiteral("boxes shown: %1; shutdown: %2 ms\n").arg(boxes).arg(shutdown_ms, 0, 'f', 0));
    print(QStringLiteral("\nmanager's RSS and open descriptors:\n") + trend.table());
    print(QStringLiteral("slope (least squares): RSS %1 KiB/h, descriptors %2 /h\n")
              .arg(trend.rss_kib_per_hour(), 0, 'f', 0)
              .arg(trend.descriptors_per_hour(), 0, 'f', 1));
    print(failed_checks_ == 0 ? QStringLiteral("soak: all checks passed\n")
                              : QStringLiteral("soak: %1 check(s) failed\n").arg(failed_checks_));
    return failed_checks_ == 0 ? 0 : 1;
}

}  // namespace

// Exit codes: 0 when the checks passed, 1 for a failed check or a missing precondition, 2 for a
// wrong command line. The application object comes first, as the timers and event loops of the run
// depend on it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = parse(app.arguments());
    if (!options) {
        return usage();
    }
    int result = 1;
    {
        TempAppDir dir(TempAppDir::Runtime::Provisioned);
        if (!dir.ready()) {
            std::fprintf(stderr, "runtime missing: %s\n", qPrintable(dir.problem()));
            return 1;
        }
        // Comes before the mount, which needs an existing folder to mount on.
        create_working_folders(dir.layout());
        if (options->mount_log_tmpfs &&
            !run_tool(QStringLiteral("mount"),
                      {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                       QLatin1String(LOG_TMPFS_SIZE), QStringLiteral("soak-logs"), dir.layout().LOG_DIR})) {
            std::fprintf(stderr, "mounting a tmpfs on logs/ failed\n");
            return 1;
        }
        // The clients and the manager are locals of run(), so they are gone by the time it returns
        // and the log folder can be unmounted.
        result = Soak(*options, dir).run();
        if (options->mount_log_tmpfs) {
            // Done while dir still exists, since the mount lies on its log folder. The lazy
            // unmount detaches the folder at once even if a file in it is still open.
            run_tool(QStringLiteral("umount"), {QStringLiteral("-l"), dir.layout().LOG_DIR});
        }
    }
    return result;
}
