/*
 * Injects one randomly drawn fault into a running manager and measures how long the sites take to
 * come back. run_one draws a kind with choose, lets act carry it out, then waits until steady
 * holds and the load clients have fresh successes. The steps write what happened into the
 * FaultRecord passed along, while last_kill_ms_ carries times from one run to the next so that
 * choose can space out kills. The random draws share one seeded generator, so an extra draw
 * anywhere changes the faults that follow.
 */
#include "chaos.h"

#include <QFile>
#include <QSaveFile>

#include <signal.h>

#include <atomic>
#include <thread>

#include "app/app_core.h"
#include "app/database_subsystem.h"
#include "app/import_subsystem.h"
#include "app/instance_subsystem.h"
#include "event_wait.h"
#include "load_clients.h"
#include "settings/app_layout.h"
#include "soak_manager.h"

namespace {

constexpr int COMMAND_LIMIT_MS = 90000;
constexpr int STOPPED_HOLD_MS = 1500;
const QString EDITED_PHP_SETTING = QStringLiteral("memory_limit = 192M");

// Gives the slot in last_kill_ms_, which works because the enumerators count up from 0:
// KillMariaDb is 2 and the last, ImportInstance, is 7, one below FAULT_KINDS.
int index_of(FaultKind kind) {
    return static_cast<int>(kind);
}

}  // namespace

QString fault_name(FaultKind kind) {
    switch (kind) {
        case FaultKind::KillWorker:
            return QStringLiteral("kill -9 php-cgi worker");
        case FaultKind::KillCaddy:
            return QStringLiteral("kill -9 Caddy");
        case FaultKind::KillMariaDb:
            return QStringLiteral("kill -9 MariaDB");
        case FaultKind::KillPhpMyAdmin:
            return QStringLiteral("kill -9 phpMyAdmin's server");
        case FaultKind::FillLogDisk:
            return QStringLiteral("logs/ full, then freed");
        case FaultKind::StopStartInstance:
            return QStringLiteral("instance stopped and started");
        case FaultKind::EditInstance:
            return QStringLiteral("instance edited (restart)");
        case FaultKind::ImportInstance:
            return QStringLiteral("instance imported again");
    }
    return {};
}

Chaos::Chaos(const AppLayout& layout, SoakManager& manager, const SoakSites& sites, LoadClients& load,
             unsigned seed, bool may_fill_log_disk)
    : layout_(layout),
      manager_(manager),
      sites_(sites),
      load_(load),
      random_(seed),
      may_fill_log_disk_(may_fill_log_disk) {
    // Dated one spacing before the clock's zero, so a kill at time 0 already passes choose: 0 -
    // (-25000) = 25000, which meets the limit. Zeros would hold off Caddy and MariaDB kills for
    // the first 25 seconds.
    for (double& at : last_kill_ms_) {
        at = -SAME_SERVER_SPACING_MS;
    }
}

int Chaos::next_pause_ms() {
    return std::uniform_int_distribution<int>(2000, 8000)(random_);
}

// Draws again until a kind is allowed. The loop can end whatever the clock says, because kinds
// such as EditInstance are accepted at once.
FaultKind Chaos::choose() {
    for (;;) {
        const auto kind =
            static_cast<FaultKind>(std::uniform_int_distribution<int>(0, FAULT_KINDS - 1)(random_));
        if (kind == FaultKind::FillLogDisk && !may_fill_log_disk_) {
            continue;
        }
        // phpMyAdmin is not held to the spacing, because its restart comes from the button and not
        // from the supervision. After a Caddy kill stamped at 40000 ms, KillCaddy is refused at
        // 60000 and accepted again from 65000.
        const bool kills_a_supervised_server = kind == FaultKind::KillCaddy || kind == FaultKind::KillMariaDb;
        if (!kills_a_supervised_server ||
            run_clock_ms() - last_kill_ms_[index_of(kind)] >= SAME_SERVER_SPACING_MS) {
            return kind;
        }
    }
}

bool Chaos::steady() const {
    AppCore& core = manager_.core();
    InstanceSubsystem& instances = core.instance_subsystem();
    if (instances.control.busy() || instances.control.caddy_outage()) {
        return false;
    }
    // Two checks per instance: its worker objects must be running, and the number of serving
    // processes must equal the configured count, so 3 pids where workers is 4 is not steady.
    for (const auto& [index, workers] : instances.pool.instance_workers()) {
        for (const auto& worker : workers) {
            if (!worker->is_running()) {
                return false;
            }
        }
        // The processes that serve: the workers, or what a parent forked.
        if (static_cast<int>(instances.pool.worker_pids(index).size()) != core.instances()[index].workers) {
            return false;
        }
    }
    const DatabaseSubsystem& database = core.database_subsystem();
    return instances.caddy.caddy_process() != nullptr && instances.caddy.caddy_process()->is_running() &&
           !database.db_server.busy() && database.db_server.is_running() && database.pma.is_running();
}

bool Chaos::every_site_answered_since(double from_ms) const {
    for (int index = 0; index < static_cast<int>(load_.targets().size()); ++index) {
        if (load_.first_success_from(index, from_ms) < 0) {
            return false;
        }
    }
    return true;
}

FaultRecord Chaos::run_one() {
    FaultRecord record;
    record.kind = choose();
    record.began_ms = run_clock_ms();
    act(record);
    record.acted_ms = run_clock_ms();
    // Over once the manager is steady and every site has answered a request begun after that.
    double steady_since = -1;
    run_events_until(
        [&] {
            // Losing steadiness throws the start time away, so answers from before a relapse do
            // not count and the sites must answer anew.
            if (!steady()) {
                steady_since = -1;
                return false;
            }
            if (steady_since < 0) {
                steady_since = std::max(run_clock_ms(), record.acted_ms);
            }
            return every_site_answered_since(steady_since);
        },
        RECOVERY_LIMIT_MS);
    // Asked again because the wait also ends at the limit; in that case recovered_ms keeps its -1
    // and outage_ms returns -1.
    if (steady_since >= 0 && every_site_answered_since(steady_since)) {
        // The slowest site sets the end. For a fault begun at 10000 and steady at 14000, with
        // first successes at 14200 and 15100, recovered_ms is 15100 and the outage 5100 ms.
        double last = steady_since;
        for (int index = 0; index < static_cast<int>(load_.targets().size()); ++index) {
            last = std::max(last, load_.first_success_from(index, steady_since));
        }
        record.recovered_ms = last;
    }
    return record;
}

void Chaos::act(FaultRecord& record) {
    AppCore& core = manager_.core();
    switch (record.kind) {
        case FaultKind::KillWorker:
            kill_worker(record);
            break;
        case FaultKind::KillCaddy:
            kill_pid(core.instance_subsystem().caddy.caddy_process()
                         ? core.instance_subsystem().caddy.caddy_process()->pid()
                         : 0,
                     record);
            break;
        case FaultKind::KillMariaDb:
            kill_pid(core.database_subsystem().db_server.server_pid(), record);
            break;
        case FaultKind::KillPhpMyAdmin:
            restart_phpmyadmin_as_the_user_does(record);
            break;
        case FaultKind::FillLogDisk:
            fill_log_disk(record);
            break;
        case FaultKind::StopStartInstance:
            stop_and_start(record);
            break;
        case FaultKind::EditInstance:
            edit(record);
            break;
        case FaultKind::ImportInstance:
            import_again(record);
            break;
    }
    last_kill_ms_[index_of(record.kind)] = run_clock_ms();
}

void Chaos::kill_pid(qint64 pid, FaultRecord& record) {
    // Must stay ahead of the kill: to POSIX kill, pid 0 means the caller's whole process group and
    // -1 every process it may signal. act passes 0 when Caddy has no process.
    if (pid <= 0) {
        record.problem = QStringLiteral("nothing running to kill");
        return;
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    record.detail = QStringLiteral("pid %1").arg(pid);
}

void Chaos::kill_worker(FaultRecord& record) {
    const PhpWorkerPool& pool = manager_.core().instance_subsystem().pool;
    const auto& pools = pool.instance_workers();
    if (pools.empty()) {
        record.detail = QStringLiteral("no pool running");
        return;
    }
    auto chosen = pools.begin();
    std::advance(chosen, std::uniform_int_distribution<int>(0, static_cast<int>(pools.size()) - 1)(random_));
    // A process that serves: a worker, or one a parent forked (not the parent itself).
    const QList<qint64> serving = pool.worker_pids(chosen->first);
    kill_pid(
        serving.isEmpty()
            ? 0
            : serving[std::uniform_int_distribution<int>(0, static_cast<int>(serving.size()) - 1)(random_)],
        record);
    record.detail += QStringLiteral(" of %1").arg(manager_.core().instances()[chosen->first].name);
}

void Chaos::restart_phpmyadmin_as_the_user_does(FaultRecord& record) {
    PhpMyAdminService& pma = manager_.core().database_subsystem().pma;
    kill_pid(pma.server_pid(), record);
    // The supervision forgets a phpMyAdmin that ended and does not start it again: the user does, with
    // the panel's button, once the row says it is stopped.
    run_events_until([&] { return !pma.is_running(); }, COMMAND_LIMIT_MS);
    run_events_for(AppCore::SUPERVISION_INTERVAL_MS + 500);
    pma.start_phpmyadmin_from_button();
}

void Chaos::fill_log_disk(FaultRecord& record) {
    // Written on a thread of its own: the GUI thread's lateness is the manager's, not the filler's.
    const QString filler = layout_.LOG_DIR + QStringLiteral("/soak-filler");
    // Tells the waiting thread that writing has ended. written can be a plain integer because it
    // is read after join, which orders the writer's last change before the read.
    std::atomic<bool> full{false};
    qint64 written = 0;
    std::thread writer([&] {
        QFile file(filler);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QByteArray block(1 << 20, 'x');
            // QFile buffers, so write alone can succeed on a full disk; flush makes the failure
            // show. Whole blocks of 1 MiB are counted, so 64 blocks are 67108864 bytes and the
            // shift by 20 prints 64.
            while (file.write(block) == block.size() && file.flush()) {
                written += block.size();
            }
        }
        // Set even when the file could not be opened, so the wait ends with 0 MiB instead of
        // running to its limit.
        full = true;
    });
    run_events_until([&] { return full.load(); }, COMMAND_LIMIT_MS);
    writer.join();
    record.detail = QStringLiteral("%1 MiB written").arg(written >> 20);
    run_events_for(LOG_FILL_HOLD_MS);
    QFile::remove(filler);
}

void Chaos::stop_and_start(FaultRecord& record) {
    InstanceControl& control = manager_.core().instance_subsystem().control;
    // The index is drawn from sites_.instances but used on core.instances(), so both must list the
    // instances in the same order, and there must be at least one.
    const int index =
        std::uniform_int_distribution<int>(0, static_cast<int>(sites_.instances.size()) - 1)(random_);
    record.detail = manager_.core().instances()[index].name;
    control.stop_instance(index);
    run_events_until([&] { return !control.busy(); }, COMMAND_LIMIT_MS);
    run_events_for(STOPPED_HOLD_MS);
    control.start_instance(index);
    run_events_until([&] { return !control.busy(); }, COMMAND_LIMIT_MS);
}

void Chaos::edit(FaultRecord& record) {
    InstanceSubsystem& instances = manager_.core().instance_subsystem();
    // Flipped before the edit so that consecutive edits differ: the first sets memory_limit, the
    // second clears php_settings, the third sets it again.
    php_setting_toggled_ = !php_setting_toggled_;
    const bool toggled = php_setting_toggled_;
    // Has to be in place before edit_instance runs. toggled is captured by value because the
    // function stays in manager_ after this method has returned.
    manager_.edit = [toggled](const Instance& old_record) {
        Instance changed = old_record;
        changed.php_settings = toggled ? EDITED_PHP_SETTING : QString();
        return changed;
    };
    manager_.table_view().select_id(QString::number(sites_.edited));
    instances.commands.edit_instance();
    run_events_until([&] { return !instances.control.busy(); }, COMMAND_LIMIT_MS);
    record.detail = QStringLiteral("%1: php_settings %2")
                        .arg(manager_.core().instances()[sites_.edited].name,
                             toggled ? EDITED_PHP_SETTING : QStringLiteral("leer"));
    record.saved = true;
}

void Chaos::import_again(FaultRecord& record) {
    // Written aside and moved in, as an installer's copy would arrive whole.
    QSaveFile file(layout_.IMPORT_DIR + QStringLiteral("/soak-import.txt"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(sites_.import_file_text().toUtf8());
        // Until commit nothing appears under the final name, and a QSaveFile destroyed without it
        // discards the text.
        file.commit();
    }
    const ImportPassReport& report = manager_.core().import_subsystem().folder.process_import_files();
    InstanceControl& control = manager_.core().instance_subsystem().control;
    run_events_until([&] { return !control.busy(); }, COMMAND_LIMIT_MS);
    record.detail = QStringLiteral("%1 file(s)").arg(report.files.size());
    for (const ImportFileOutcome& outcome : report.files) {
        if (!outcome.imported()) {
            record.problem += outcome.error;
        }
    }
    if (report.files.isEmpty()) {
        record.problem = report.skipped_without_database ? QStringLiteral("pass skipped without a database")
                                                         : QStringLiteral("the pass found no file");
    }
    record.saved = true;
}
