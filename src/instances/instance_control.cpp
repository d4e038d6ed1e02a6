/*
 * Runs starts, stops and Caddy steps one at a time without blocking the event loop. enqueue puts
 * commands into waiting_, run_next takes one, and its path has to end in finish_command or
 * yield_turn, or the queue stands still. A generation counter silences callbacks that belong to an
 * ended turn. Consecutive stops can be parked so that one Caddy load serves them together; their
 * reports then wait in delivered_ for turns of their own. Polling watches the workers and Caddy
 * and sends a needed Caddy restart through the same queue.
 */
#include "instances/instance_control.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "instances/caddy_address_rules.h"
#include "instances/instance_table.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "instances/safe_name.h"
#include "instances/scheduled_jobs.h"
#include "platform/app_error.h"
#include "platform/guarded_call.h"
#include "platform/timer_scheduler.h"
#include "platform/url_opener.h"
#include "platform/user_interface.h"
#include "settings/app_paths.h"

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

}  // namespace

// Empty and all-interfaces hosts are places to listen on, not to connect to, so the port probe and
// the browser address use the loopback address instead.
QString instance_local_host(const QString& host) {
    if (host.isEmpty() || host == QStringLiteral("0.0.0.0") || host == QStringLiteral("::")) {
        return QStringLiteral("127.0.0.1");
    }
    return host;
}

QString instance_url(const Instance& inst) {
    QString host = instance_local_host(inst.host);
    if (host.contains(u':')) {
        host = u'[' + host + u']';
    }
    return QStringLiteral("http://%1:%2").arg(host, QString::number(inst.port));
}

InstanceControl::InstanceControl(const AppLayout& layout, const QList<Instance>& instances,
                                 PhpWorkerPool& pool, ScheduledJobs& jobs, LocalCaddyServer& caddy,
                                 InstanceTable& table, UserInterface& ui, TimerScheduler& scheduler,
                                 UrlOpener& url_opener, PortProbe port_probe, PortHolderLookup port_holder)
    : layout_(layout),
      instances_(instances),
      pool_(pool),
      jobs_(jobs),
      caddy_(caddy),
      table_(table),
      ui_(ui),
      scheduler_(scheduler),
      url_opener_(url_opener),
      port_probe_(std::move(port_probe)),
      port_holder_(std::move(port_holder)) {}

// Runs before anything is started, so a false needs no cleanup. The first failed check ends the
// row, and the user gets one message at a time.
bool InstanceControl::passes_start_checks(const Instance& inst) {
    if (!QFileInfo(layout_.CADDY_EXE).isFile()) {
        ui_.show_error(QStringLiteral("Caddy nicht gefunden"), caddy_not_found_message(layout_));
        return false;
    }
    if (!QFileInfo(layout_.PHP_CGI_EXE).isFile()) {
        ui_.show_error(QStringLiteral("PHP FastCGI nicht gefunden"),
                       QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2")
                           .arg(QFileInfo(layout_.PHP_CGI_EXE).fileName(), native(layout_.PHP_CGI_EXE)));
        return false;
    }
    const QString webroot = resolve_app_path(layout_, inst.webroot);
    if (!QFileInfo(webroot).isDir()) {
        ui_.show_error(QStringLiteral("Fehler"),
                       QStringLiteral("Webroot nicht gefunden:\n%1\n\nGespeichert ist: %2")
                           .arg(native(webroot), inst.webroot));
        return false;
    }
    std::optional<QString> conflict;
    try {
        conflict = port_conflict(inst);
    } catch (const AppError& error) {
        // A host without an IPv4 address cannot be probed; nothing has been started yet.
        ui_.show_error(QStringLiteral("Start fehlgeschlagen"), error.message());
        return false;
    }
    if (!conflict) {
        return true;
    }
    // An announced autostart collects its conflicts for one common box, which count_autostart_done
    // shows at the end.
    if (command_autostart_) {
        autostart_port_conflicts_.append(QStringLiteral("„%1“: %2").arg(inst.name, *conflict));
    } else {
        ui_.show_error(QStringLiteral("Port belegt"), *conflict);
    }
    return false;
}

// Nothing means the address can be used: either the probe found it free or the instance being
// edited holds it itself. May throw AppError, which callers have to catch.
std::optional<QString> InstanceControl::port_conflict(const Instance& inst,
                                                      std::optional<int> editing) const {
    const QString host = instance_local_host(inst.host);
    if (port_probe_(host, inst.port)) {
        return std::nullopt;
    }
    // Caddy listens for the manager's own instances; the instance says more than its process.
    for (int index = 0; index < int(instances_.size()); ++index) {
        const Instance& other = instances_[index];
        const bool same_address = instance_local_host(other.host) == host ||
                                  listens_on_all_interfaces(other.host) ||
                                  listens_on_all_interfaces(inst.host);
        if (other.port == inst.port && same_address && is_running(index)) {
            // Without an edit the optional is empty and equals no index, so a start reports each
            // match as a conflict.
            if (editing == index) {
                return std::nullopt;
            }
            return port_taken_by_instance_message(inst.port, other.name);
        }
    }
    // The holder is looked up only when none of the running instances explains the taken port.
    return port_taken_message(inst.port, port_holder_(host, inst.port));
}

void InstanceControl::start_instance(int index) {
    enqueue({Command::Kind::Start, index});
}

// Announces how many autostart_instance calls will come. The count is added to, so a second
// announcement joins one still under way, and the common box waits for both.
void InstanceControl::begin_autostart(int starts) {
    autostarts_left_ += starts;
}

void InstanceControl::autostart_instance(int index) {
    // A start the autostart has not announced is shown as any other.
    enqueue({Command::Kind::Start, index, autostarts_left_ > 0});
}

void InstanceControl::count_autostart_done() {
    // With three starts announced, the first two calls only count down and the third shows the
    // collected conflicts. The lower bound keeps the count from going below zero.
    autostarts_left_ = std::max(0, autostarts_left_ - 1);
    if (autostarts_left_ > 0 || autostart_port_conflicts_.isEmpty()) {
        return;
    }
    // After whatever was given meanwhile, so the box comes last.
    after_commands([this, conflicts = std::exchange(autostart_port_conflicts_, {})] {
        ui_.show_error(QStringLiteral("Port belegt"),
                       QStringLiteral("Beim Start des Managers wurden Instanzen nicht gestartet, weil ihr "
                                      "Port belegt ist:\n\n%1")
                           .arg(conflicts.join(u'\n')));
    });
}

void InstanceControl::stop_instance(int index) {
    enqueue({Command::Kind::Stop, index});
}

void InstanceControl::reload_or_stop_local_caddy() {
    // The index -1 stands for no instance: it equals no list index, is not shifted when an
    // instance is removed, and keeps the command from being parked.
    enqueue({Command::Kind::FollowCaddy, -1});
}

void InstanceControl::enqueue(Command command) {
    const bool on_parked = std::any_of(parked_.begin(), parked_.end(), [&](const ParkedChange& change) {
        return change.index == command.index;
    });
    if (on_parked) {
        // A parked change of that instance reports before the new command works on it.
        waiting_.push_back({Command::Kind::FollowCaddy, -1});
    }
    waiting_.push_back(command);
    // Must come before run_next: a command that ends at once reports idle from inside it, and a
    // busy reported afterwards would stay on.
    report_busy(true);
    run_next();
}

// Holds the report until no command is left, not just the one queued last. When idle it runs
// before this method returns.
void InstanceControl::after_commands(std::function<void()> report) {
    if (busy()) {
        after_commands_.push_back(std::move(report));
        return;
    }
    run_guarded(QStringLiteral("after_commands"), report);
}

void InstanceControl::report_busy(bool busy) {
    // Repeated reports of the same state are dropped, so the signal and the waiting reports come
    // only on a real change.
    if (reported_busy_ == busy) {
        return;
    }
    reported_busy_ = busy;
    emit busy_changed(busy);
    if (!busy) {
        // The list is taken out before the loop, because a report may queue commands or call
        // after_commands again and would otherwise change what is being walked.
        for (const std::function<void()>& report : std::exchange(after_commands_, {})) {
            run_guarded(QStringLiteral("after_commands"), report);
        }
    }
}

// completed is set only after the step has returned, so a step that throws is recognised and its
// command is ended here. Each command step and its callbacks should pass through this method.
void InstanceControl::run_step(const std::function<void()>& step) {
    bool completed = false;
    run_guarded(QStringLiteral("instance command"), [&] {
        step();
        completed = true;
    });
    // A command that broke off must not hold up the ones after it.
    if (!completed) {
        finish_command();
    }
}

void InstanceControl::run_next() {
    // A call while a command runs does nothing; the end of that command schedules the next call.
    if (command_running_) {
        return;
    }
    // Finished Caddy reports go before waiting commands, so a change is reported before anything
    // new begins.
    if (!delivered_.empty()) {
        FollowedChange followed = std::move(delivered_.front());
        delivered_.pop_front();
        command_running_ = true;
        // The change gets back the index and autostart mark it had when parked, since its report
        // ends in finish_command and must count for its own instance.
        command_index_ = followed.change.index;
        command_autostart_ = followed.change.autostart;
        run_step([&] { followed.change.done(followed.failure); });
        return;
    }
    if (waiting_.empty() && !parked_.empty()) {
        // The change that was to follow for the parked ones ended before its Caddy step.
        waiting_.push_back({Command::Kind::FollowCaddy, -1});
    }
    if (waiting_.empty()) {
        report_busy(false);
        return;
    }
    // Copied and removed from the queue first, because the command may queue others or end while
    // it is being run.
    const Command command = waiting_.front();
    waiting_.pop_front();
    command_running_ = true;
    command_index_ = command.index;
    command_autostart_ = command.autostart;
    run_step([&] { run_command(command); });
}

void InstanceControl::run_command(const Command& command) {
    switch (command.kind) {
        case Command::Kind::Start:
            begin_start(command.index);
            return;
        case Command::Kind::Stop:
            begin_stop(command.index);
            return;
        case Command::Kind::RestartCaddy:
            restart_caddy();
            return;
        case Command::Kind::FollowCaddy:
            // No instance waits for this result, so a failure is only logged and the queue goes
            // on.
            follow_caddy([this](const std::optional<QString>& failure) {
                if (failure) {
                    qWarning().noquote() << QStringLiteral("Caddy abgebrochen:") << *failure;
                }
                finish_command();
            });
            return;
    }
}

void InstanceControl::finish_command() {
    // From here on, callbacks still pending from this command carry an older number and do
    // nothing.
    ++command_generation_;
    command_running_ = false;
    command_index_ = -1;
    // Taken before report_busy, whose reports may already start another command and set the mark
    // for that one.
    const bool autostart = std::exchange(command_autostart_, false);
    if (!busy()) {
        report_busy(false);
    } else {
        // The next command starts from the event loop, so a long row of them never deepens the stack.
        QTimer::singleShot(0, this, [this] { run_next(); });
    }
    // Counted once the window's buttons follow, so the autostart's box does not open over disabled ones.
    if (autostart) {
        count_autostart_done();
    }
}

// Ties a later step to the current turn: made in generation 7, it runs while the counter is 7 and
// is ignored once finish_command has made it 8.
std::function<void()> InstanceControl::continuation(std::function<void()> step) {
    return [this, generation = command_generation_, step = std::move(step)] {
        if (generation == command_generation_) {
            run_step(step);
        }
    };
}

// Either updates Caddy now or gives up the turn with the change stored. In the second case done
// runs later from delivered_, after a following command's Caddy step.
void InstanceControl::follow_caddy_or_park(std::function<void(const std::optional<QString>& failure)> done) {
    if (!may_park()) {
        follow_caddy(std::move(done));
        return;
    }
    parked_.push_back({std::move(done), command_index_, command_autostart_});
    yield_turn();
}

void InstanceControl::follow_caddy(std::function<void(const std::optional<QString>& failure)> done) {
    const int generation = command_generation_;
    caddy_.follow_pools([this, generation, done = std::move(done)](const std::optional<QString>& failure) {
        // The command may have ended during the update, for instance through stop_all_instances,
        // and its result then concerns nobody.
        if (generation != command_generation_) {
            return;
        }
        if (parked_.empty()) {
            run_step([&] { done(failure); });
            return;
        }
        // The load served every parked change too; each reports what it brought, in the order given,
        // this one last.
        for (ParkedChange& change : std::exchange(parked_, {})) {
            delivered_.push_back({std::move(change), failure});
        }
        delivered_.push_back({{done, command_index_, command_autostart_}, failure});
        // The current change gives up its turn too, so that each delivery runs with its own index
        // and ends by itself.
        yield_turn();
    });
}

bool InstanceControl::may_park() const {
    // A command without an instance, or with nothing behind it, has to do its Caddy step itself.
    if (command_index_ < 0 || waiting_.empty()) {
        return false;
    }
    // A following stop brings a Caddy step that can serve this change too. A following start would
    // first probe its port, which Caddy may still hold for the instance just stopped.
    if (waiting_.front().kind != Command::Kind::Stop) {
        return false;
    }
    // A later command on a parked instance would find its change half done.
    return std::none_of(waiting_.begin(), waiting_.end(), [&](const Command& command) {
        return command.index == command_index_ ||
               std::any_of(parked_.begin(), parked_.end(),
                           [&](const ParkedChange& change) { return change.index == command.index; });
    });
}

// Ends the turn but not the change: unlike finish_command it neither counts an autostart nor
// reports idle, since a report is still outstanding.
void InstanceControl::yield_turn() {
    ++command_generation_;
    command_running_ = false;
    command_index_ = -1;
    command_autostart_ = false;
    QTimer::singleShot(0, this, [this] { run_next(); });
}

void InstanceControl::begin_start(int index) {
    // The command may have waited while the list shrank, so an index outside it ends quietly.
    if (index < 0 || index >= int(instances_.size())) {
        finish_command();
        return;
    }
    const Instance inst = instances_[index];
    if (is_running(index)) {
        ui_.set_status(QStringLiteral("%1 läuft bereits.").arg(inst.name));
        finish_command();
        return;
    }
    if (!passes_start_checks(inst)) {
        finish_command();
        return;
    }
    ui_.set_status(QStringLiteral("%1: FastCGI-Worker werden gestartet...").arg(inst.name));
    try {
        pool_.begin_pool_start(index, inst);
    } catch (const AppError& error) {
        fail_start(error.message());
        return;
    }
    // The workers get time to prove themselves without blocking. The continuation is dropped if
    // the command ends before the pool reports.
    pool_.watch_pool_start(index, this, continuation([this, name = inst.name] { after_pool_check(name); }));
}

void InstanceControl::after_pool_check(const QString& name) {
    try {
        // Reads command_index_ now instead of carrying the index along, because
        // remove_instance_index shifts the member while the start is waiting.
        pool_.confirm_pool_start(command_index_);
    } catch (const AppError& error) {
        fail_start(error.message());
        return;
    }
    // A start does not park: its success can be reported only when Caddy has taken over the site.
    follow_caddy([this, name](const std::optional<QString>& failure) {
        if (failure) {
            fail_start(*failure);
            return;
        }
        caddy_follows_again();
        finish_start(name);
    });
}

void InstanceControl::finish_start(const QString& name) {
    // Asked again after the Caddy step, since polling goes on during it and may have dropped
    // workers that were confirmed before.
    WorkerProcess* first = pool_.first_running_worker(command_index_);
    if (first == nullptr) {
        // Supervision gave the whole pool up while Caddy was being updated.
        fail_start(QStringLiteral("Mindestens ein PHP-CGI-Worker wurde direkt wieder beendet."));
        return;
    }
    processes_[command_index_] = first;
    jobs_.begin(command_index_, instances_[command_index_]);
    ui_.set_status(QStringLiteral("%1 läuft mit %2 PHP-Workern.")
                       .arg(name, QString::number(instances_[command_index_].workers)));
    // The row shows the start at once; the later refresh catches workers that end right after it.
    table_.refresh_table();
    scheduler_.single_shot(REFRESH_AFTER_START_MS, QStringLiteral("refresh_table"), this,
                           [this] { table_.refresh_table(); });
    finish_command();
}

void InstanceControl::fail_start(const QString& message) {
    // The pool goes first, so that the Caddy step below already works without it.
    pool_._stop_php_cgi_workers(command_index_);
    processes_.erase(command_index_);
    // Caddy must not go on serving a site whose pool is gone; the start's own failure is the one the
    // user needs to see.
    follow_caddy([this, message](const std::optional<QString>&) {
        ui_.show_error(QStringLiteral("Start fehlgeschlagen"), message);
        finish_command();
    });
}

void InstanceControl::begin_stop(int index) {
    if (index < 0 || index >= int(instances_.size())) {
        finish_command();
        return;
    }
    const QString name = instances_[index].name;
    // The jobs end before the workers are stopped, and also when the instance turns out not to
    // run.
    jobs_.end(index, QStringLiteral("die Instanz wurde gestoppt."));
    if (!is_running(index)) {
        ui_.set_status(QStringLiteral("%1 ist bereits gestoppt.").arg(name));
        // Has to be read before forget_pool, after which the answer would be lost.
        const bool had_pool = pool_.has_pool(index);
        pool_.forget_pool(index);
        processes_.erase(index);
        // A pool whose workers were all given up may still have its site in Caddy.
        if (had_pool) {
            // The empty text leaves the status "ist bereits gestoppt" in place.
            follow_after_stop({});
            return;
        }
        table_.refresh_table();
        finish_command();
        return;
    }
    pool_._stop_php_cgi_workers(index);
    processes_.erase(index);
    // The row shows the stop at once, not only after Caddy has followed.
    table_.refresh_table();
    follow_after_stop(QStringLiteral("%1 wurde gestoppt.").arg(name));
}

// The workers are already gone at this point, so a Caddy failure is only a warning and the stop
// still counts as done.
void InstanceControl::follow_after_stop(const QString& stopped_status) {
    follow_caddy_or_park([this, stopped_status](const std::optional<QString>& failure) {
        if (!failure) {
            caddy_follows_again();
        } else {
            ui_.show_warning(
                QStringLiteral("Caddy"),
                QStringLiteral("Instanz wurde gestoppt, aber Caddy konnte nicht aktualisiert werden.\n\n%1")
                    .arg(*failure));
        }
        if (!stopped_status.isEmpty()) {
            ui_.set_status(stopped_status);
        }
        table_.refresh_table();
        finish_command();
    });
}

void InstanceControl::stop_all_instances() {
    // Disowns the running command: its callbacks carry the old number and do nothing, so it cannot
    // start anything after the queues are emptied.
    ++command_generation_;
    waiting_.clear();
    parked_.clear();
    delivered_.clear();
    command_running_ = false;
    command_index_ = -1;
    command_autostart_ = false;
    autostarts_left_ = 0;
    autostart_port_conflicts_.clear();
    report_busy(false);
    jobs_.end_all();
    // Takes pools without a live worker as well, and walks a list of its own, so the loop does not
    // depend on the pool's map while workers are stopped.
    for (int index : started_instances()) {
        const bool was_running = is_running(index);
        pool_._stop_php_cgi_workers(index);
        processes_.erase(index);
        if (was_running && index < int(instances_.size())) {
            ui_.set_status(QStringLiteral("%1 wurde gestoppt.").arg(instances_[index].name));
        }
    }
    // Goes straight to Caddy, one step for all stops, instead of through the command queue that
    // was just cleared.
    caddy_.reload_or_stop_local_caddy();
}

void InstanceControl::start_selected() {
    if (const std::optional<int> selected = table_.selected_index()) {
        start_instance(*selected);
    }
}

void InstanceControl::stop_selected() {
    if (const std::optional<int> selected = table_.selected_index()) {
        stop_instance(*selected);
    }
}

void InstanceControl::restart_selected() {
    const std::optional<int> selected = table_.selected_index();
    if (!selected) {
        return;
    }
    stop_instance(*selected);
    // The start is queued only after the delay. If the stop is still busy by then, it waits behind
    // it like any other command.
    scheduler_.single_shot(RESTART_DELAY_MS, QStringLiteral("restart_instance"), this,
                           [this, index = *selected] { start_instance(index); });
}

void InstanceControl::open_selected() {
    const std::optional<int> selected = table_.selected_index();
    if (!selected || *selected >= int(instances_.size())) {
        return;
    }
    url_opener_.open_url(instance_url(instances_[*selected]));
}

void InstanceControl::open_log() {
    const std::optional<int> selected = table_.selected_index();
    if (!selected || *selected >= int(instances_.size())) {
        return;
    }
    const QString path = instance_log_path(layout_, instances_[*selected].name);
    if (!QFileInfo::exists(path)) {
        ui_.show_info(QStringLiteral("Log"), QStringLiteral("Für diese Instanz existiert noch kein Log."));
        return;
    }
    url_opener_.open_url(QUrl::fromLocalFile(path).toString());
}

// Only ever sets changed, never clears it, so both supervising steps can share one flag and the
// table is refreshed once.
void InstanceControl::supervise_pools(bool& changed) {
    // Workers that exited and were started again by the pool count as alive; only those it gave up on
    // are dropped here.
    bool pool_dropped = false;
    for (int index : pool_.drop_exited_workers()) {
        // With a worker left, the instance goes on and only the remembered process moves to it;
        // without one, its jobs end and Caddy has to follow.
        if (WorkerProcess* first = pool_.first_running_worker(index)) {
            processes_[index] = first;
        } else {
            processes_.erase(index);
            jobs_.end(index, QStringLiteral("die PHP-Worker der Instanz sind ausgefallen."));
            pool_dropped = true;
        }
        changed = true;
    }
    // Caddy would go on listening on a dropped instance's address, so its next start would find the
    // port taken.
    if (pool_dropped) {
        // Queued once after the loop, however many pools were dropped.
        reload_or_stop_local_caddy();
    }
}

void InstanceControl::supervise_caddy(bool& changed) {
    if (caddy_.clear_exited_process()) {
        changed = true;
        // An ended Caddy is an outage only while there are pools to serve.
        if (!pool_.instance_workers().empty()) {
            caddy_outage_ = true;
            // Ending soon after a restart of its own counts as a failed restart.
            if (!caddy_restarts_.ended()) {
                give_up_caddy(QStringLiteral("Caddy konnte nicht gestartet werden. Details: %1")
                                  .arg(QDir::toNativeSeparators(caddy_.log_path())));
            }
        }
    }
    // With the last pool gone nothing is left to reach, so the outage ends without a restart.
    if (pool_.instance_workers().empty() && caddy_outage_) {
        caddy_outage_ = false;
        changed = true;
    }
    // Waits for an idle queue, because a pending command may bring Caddy back with its own update.
    if (caddy_outage_ && !busy() && caddy_restarts_.due()) {
        enqueue({Command::Kind::RestartCaddy, -1});
    }
}

void InstanceControl::restart_caddy() {
    follow_caddy([this](const std::optional<QString>& failure) {
        if (failure) {
            if (!caddy_restarts_.restart_failed()) {
                give_up_caddy(*failure);
            }
        } else if (caddy_.is_running()) {
            caddy_outage_ = false;
            caddy_restarts_.restarted();
            ui_.set_status(QStringLiteral("Caddy war ausgefallen und wurde neu gestartet."));
        }
        table_.refresh_table();
        finish_command();
    });
}

void InstanceControl::give_up_caddy(const QString& failure) {
    ui_.set_status(QStringLiteral("Caddy ist ausgefallen; die Instanzen sind nicht erreichbar."));
    ui_.show_error(QStringLiteral("Caddy ausgefallen"),
                   QStringLiteral("Caddy ist ausgefallen und ließ sich %1-mal nicht wieder starten. Die "
                                  "laufenden Instanzen sind nicht erreichbar, bis eine Instanz gestartet, "
                                  "gestoppt oder neu gestartet wird.\n\n%2")
                       .arg(CADDY_RESTART_ATTEMPTS)
                       .arg(failure));
}

// Called after a user's start or stop has reached Caddy. Clearing the restart record gives
// automatic restarts a new beginning, even after they were given up; pools without a running Caddy
// still count as an outage.
void InstanceControl::caddy_follows_again() {
    caddy_outage_ = !pool_.instance_workers().empty() && !caddy_.is_running();
    caddy_restarts_.reset();
}

// Each part is guarded separately, so a failure among the pools does not keep Caddy from being
// watched or the table from being refreshed.
void InstanceControl::poll_processes() {
    bool changed = false;
    run_guarded(QStringLiteral("poll_processes pools"), [&] { supervise_pools(changed); });
    run_guarded(QStringLiteral("poll_processes caddy"), [&] { supervise_caddy(changed); });
    if (changed) {
        run_guarded(QStringLiteral("poll_processes refresh_table"), [this] { table_.refresh_table(); });
    }
}

bool InstanceControl::is_running(int index) const {
    return pool_.is_running(index);
}

QList<int> InstanceControl::running_instances() const {
    QList<int> running;
    for (const auto& [index, workers] : pool_.instance_workers()) {
        if (pool_.is_running(index)) {
            running.append(index);
        }
    }
    return running;
}

// Unlike running_instances, this includes pools whose workers have all ended, which still need
// cleaning up.
QList<int> InstanceControl::started_instances() const {
    QList<int> started;
    for (const auto& [index, workers] : pool_.instance_workers()) {
        started.append(index);
    }
    return started;
}

// Keeps whatever is keyed by index in step with a list that lost one entry: queue, parked and
// delivered changes, pool, jobs, the current command and the processes.
void InstanceControl::remove_instance_index(int index) {
    std::deque<Command> waiting;
    int dropped_autostarts = 0;
    for (Command command : waiting_) {
        if (command.index != index) {
            // When 2 is removed, a command for 5 becomes one for 4, while one for 1 and the -1 of
            // Caddy commands stay.
            command.index -= command.index > index ? 1 : 0;
            waiting.push_back(command);
        } else {
            dropped_autostarts += command.autostart ? 1 : 0;
        }
    }
    waiting_ = std::move(waiting);
    // Parked and followed changes of the removed instance end unreported; the others move down.
    const auto on_removed = [&](const ParkedChange& change) {
        // Counts while it tests, so it may be applied only once to each change.
        dropped_autostarts += change.index == index && change.autostart ? 1 : 0;
        return change.index == index;
    };
    std::erase_if(parked_, on_removed);
    std::erase_if(delivered_, [&](const FollowedChange& followed) { return on_removed(followed.change); });
    for (ParkedChange& change : parked_) {
        change.index -= change.index > index ? 1 : 0;
    }
    for (FollowedChange& followed : delivered_) {
        followed.change.index -= followed.change.index > index ? 1 : 0;
    }
    // A dropped autostart can no longer finish by itself. Without being counted here, the
    // announced number would not reach zero and the collected conflicts would not be shown.
    for (int i = 0; i < dropped_autostarts; ++i) {
        count_autostart_done();
    }
    pool_.remove_instance_index(index);
    jobs_.remove_instance_index(index);
    if (command_running_ && command_index_ == index) {
        // The command on the removed instance ends here; Caddy follows what is left.
        waiting_.push_front({Command::Kind::FollowCaddy, -1});
        finish_command();
    } else {
        // Callbacks of the running command read this member, so it has to move with its instance.
        command_index_ -= command_index_ > index ? 1 : 0;
    }
    // Built anew, so that no moved key meets one not yet moved: without 1, the keys 0, 1, 2 become
    // 0, 1, the second holding the former 2.
    std::map<int, WorkerProcess*> shifted;
    for (const auto& [key, worker] : processes_) {
        if (key != index) {
            shifted[key > index ? key - 1 : key] = worker;
        }
    }
    processes_ = std::move(shifted);
}
