// Thousands of starts and stops of one instance through the manager's core, as the toolbar's buttons
// give them: the manager's resident memory and open descriptors every so many cycles and their slope. A
// leak per start or stop shows as a slope that does not flatten. Prints figures; asserts nothing.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "app/app_core.h"
#include "app/instance_subsystem.h"
#include "event_wait.h"
#include "loopback_ports.h"
#include "resource_trend.h"
#include "settings/app_layout.h"
#include "settings/config_store.h"
#include "soak_manager.h"
#include "support/temp_app_dir.h"

namespace {

constexpr int COMMAND_LIMIT_MS = 60000;
// The start-up schedule (autostart, import, supervision) is through before the first cycle.
constexpr int STARTUP_MS = 3000;

void print(const QString& text) {
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int cycles = 10000;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QStringLiteral("--cycles") && args[2].toInt() > 0) {
        cycles = args[2].toInt();
    } else if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_start_stop_cycles [--cycles N]\n");
        return 2;
    }
    TempAppDir dir(TempAppDir::Runtime::Provisioned);
    if (!dir.ready()) {
        std::fprintf(stderr, "runtime missing: %s\n", qPrintable(dir.problem()));
        return 1;
    }
    create_working_folders(dir.layout());
    Instance inst;
    inst.name = QStringLiteral("Zyklus");
    inst.webroot = QStringLiteral("instances/anwendung/www");
    inst.port = free_loopback_ports(1).first();
    DbSettings db;
    db.database_enabled = false;
    db.phpmyadmin_enabled = false;
    save_config(dir.layout(), {inst}, db);

    SoakManager manager(dir.layout());
    InstanceControl& control = manager.core().instance_subsystem().control;
    run_events_for(STARTUP_MS);
    const int sample_every = std::max(1, cycles / 50);
    // The samples begin after the first cycles, so what a first start allocates once (libcurl, the first
    // threads, the key pair) stays out of the slope; the figures before them are printed on their own.
    ResourceTrend trend;
    print(QStringLiteral("before the first cycle: RSS %1 MiB, descriptors %2\n")
              .arg(static_cast<double>(own_rss_kib()) / 1024.0, 0, 'f', 1)
              .arg(own_descriptor_count()));
    print(QStringLiteral("%1 start/stop cycles of one instance, a sample every %2\n")
              .arg(cycles)
              .arg(sample_every));
    int failed_starts = 0;
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        control.start_instance(0);
        run_events_until([&] { return !control.busy(); }, COMMAND_LIMIT_MS);
        failed_starts += control.is_running(0) ? 0 : 1;
        control.stop_instance(0);
        run_events_until([&] { return !control.busy(); }, COMMAND_LIMIT_MS);
        if (cycle % sample_every == 0) {
            trend.sample();
            const ResourceSample& last = trend.samples().last();
            print(QStringLiteral("cycle %1: RSS %2 MiB, descriptors %3, %4 ms per cycle\n")
                      .arg(cycle)
                      .arg(static_cast<double>(last.rss_kib) / 1024.0, 0, 'f', 1)
                      .arg(last.descriptors)
                      .arg(static_cast<double>(clock.elapsed()) / cycle, 0, 'f', 0));
        }
    }
    manager.core().on_close(true);
    print(QStringLiteral("\n") + trend.table());
    print(QStringLiteral("slope (least squares): RSS %1 KiB per 1000 cycles, descriptors %2 per 1000 cycles "
                         "(%3 KiB/h, %4 /h); failed starts: %5, boxes: %6\n")
              .arg(trend.rss_kib_per_step(sample_every) * 1000, 0, 'f', 1)
              .arg(trend.descriptors_per_step(sample_every) * 1000, 0, 'f', 2)
              .arg(trend.rss_kib_per_hour(), 0, 'f', 0)
              .arg(trend.descriptors_per_hour(), 0, 'f', 1)
              .arg(failed_starts)
              .arg(manager.ui().boxes().size()));
    return 0;
}
