// Thousands of starts and stops of one instance through the manager's core, as the toolbar's buttons
// give them: the manager's resident memory and open descriptors every so many cycles and their slope. A
// leak per start or stop shows as a slope that does not flatten. Prints figures; asserts nothing.
#include <QCoreApplication>
#include <cstdio>

#include "app/app_core.h"
#include "app/instance_subsystem.h"
#include "cycle_figures.h"
#include "event_wait.h"
#include "loopback_ports.h"
#include "settings/app_layout.h"
#include "settings/config_store.h"
#include "soak_manager.h"
#include "support/temp_app_dir.h"

namespace {

constexpr int COMMAND_LIMIT_MS = 60000;
// The start-up schedule (autostart, import, supervision) is through before the first cycle.
constexpr int STARTUP_MS = 3000;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int cycles = CycleFigures::cycles_from_arguments(app.arguments(), 10000, "bench_start_stop_cycles");
    if (cycles == 0) {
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
    CycleFigures figures(cycles, QStringLiteral("start/stop cycles of one instance"));
    int failed_starts = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        control.start_instance(0);
        run_events_until([&] { return !control.busy(); }, COMMAND_LIMIT_MS);
        failed_starts += control.is_running(0) ? 0 : 1;
        control.stop_instance(0);
        run_events_until([&] { return !control.busy(); }, COMMAND_LIMIT_MS);
        figures.cycle_done(cycle);
    }
    manager.core().on_close(true);
    figures.print_end(
        QStringLiteral("failed starts: %1, boxes: %2").arg(failed_starts).arg(manager.ui().boxes().size()));
    return 0;
}
