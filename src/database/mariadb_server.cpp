/*
 * Runs a local MariaDB server as a child process and keeps a panel, a log and a set of waiting
 * callbacks in step with it. A start is a small state machine held in start_: run_start_steps
 * moves it from the data folder check through the optional installer and the launch to the first
 * accepted connection, then end_start tells the callers. The same steps run either from the event
 * loop, returning at each wait, or blocking for an admin run. A stop lives in stop_, and busy() is
 * true while either object exists, so both are set before progress is shown and cleared before the
 * outcome is told. The process itself sits in server_, and poll_process restarts it through
 * restarts_ when it ends outside a start or stop.
 */
#include "database/mariadb_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <chrono>
#include <future>
#include <vector>

#include "database/admin_sql.h"
#include "database/mariadb_platform.h"
#include "database/server_accept_wait.h"
#include "database/server_log_excerpt.h"
#include "platform/background_task.h"
#include "platform/timestamps.h"
#include "settings/port_probe.h"

namespace {

QString program_name(const char* base) {
    return QString::fromLatin1(base) + QLatin1String(EXE_SUFFIX);
}

// One entry of any kind, hidden and system ones included, makes the folder count as initialised,
// and the installer is then skipped. A folder that is missing or empty still needs it.
bool data_folder_initialised(const QString& data_dir) {
    const QDir dir(data_dir);
    return dir.exists() &&
           !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

}  // namespace

QString mariadb_native_data_dir(const AppLayout& layout) {
    return QDir::toNativeSeparators(QFileInfo(layout.DB_DATA_DIR).absoluteFilePath());
}

QStringList mariadbd_arguments(const AppLayout& layout, const QString& host, int port) {
    const MariaDbSystemOptions system = mariadbd_system_options(layout);
    return QStringList(system.leading)
           << QStringLiteral("--datadir=") + mariadb_native_data_dir(layout)
           << QStringLiteral("--port=%1").arg(port) << QStringLiteral("--bind-address=") + host
           << system.trailing << QStringLiteral("--console");
}

QStringList mariadb_install_db_arguments(const AppLayout& layout) {
    const MariaDbSystemOptions system = mariadb_install_db_system_options();
    return QStringList(system.leading)
           << QStringLiteral("--datadir=") + mariadb_native_data_dir(layout) << system.trailing;
}

// The order of the checks sets the precedence: disabled hides a server that still runs, and a
// running server hides a missing executable. The missing file is named only for an enabled server
// that is stopped.
QString db_status_text(const AppLayout& layout, const DbSettings& db_settings, bool server_running) {
    const int port = db_settings.database_port;
    if (!db_settings.database_enabled) {
        return QStringLiteral("Deaktiviert");
    }
    if (server_running) {
        return QStringLiteral("Läuft auf Port %1").arg(port);
    }
    if (!QFileInfo(layout.MARIADBD_EXE).isFile()) {
        return QStringLiteral("Gestoppt \u2013 %1 fehlt").arg(program_name("mariadbd"));
    }
    return QStringLiteral("Gestoppt \u2013 Port %1").arg(port);
}

QString root_password_hint() {
    return QStringLiteral(
        "Hinweis: root hat noch kein Passwort \u2013 phpMyAdmin verlangt eines (DB konfigurieren \u2192 "
        "Root-Passwort festlegen).");
}

// One start in flight, from its first check to its end. Its context carries the posts, timers and
// connections of the start, so none of them reaches a later one.
struct MariaDbServer::Start {
    // Installing is entered only when the data folder needs the installer; otherwise Initialising
    // goes straight to Launching. There is no phase for the end, because end_start destroys the
    // whole object.
    enum class Phase { Initialising, Installing, Launching, Accepting };

    explicit Start(bool silent) : silent(silent) {}

    const bool silent;
    Phase phase = Phase::Initialising;
    // Callers that ask for a start while this one runs are added here, so one start can answer
    // several of them.
    std::vector<StartDone> done;
    // Kept after the run as well, since finish_initialisation describes a failed run from it.
    ToolRun installer;
    // The installer's result, set on its thread; the shutdown and the admin runs may wait for it.
    std::shared_future<ToolResult> installer_result;
    // Size of the log just before the launch, so that a failure message quotes this run and not an
    // earlier one.
    qint64 log_offset = 0;
    // Set at the launch, so a blocking caller that takes over waits just for the rest: after 4000
    // of the 15000 ms, 11000 remain.
    QDeadlineTimer accept_deadline;
    // Exists only while the start waits on the event loop; a start taken in place has none.
    std::unique_ptr<AcceptWatch> watch;
    QObject context;
};

MariaDbServer::MariaDbServer(const AppLayout& layout, const DbSettings& db_settings, UserInterface& ui,
                             std::shared_ptr<ToolRunner> tools, TimerScheduler& scheduler)
    : layout_(layout), db_settings_(db_settings), ui_(ui), tools_(std::move(tools)), scheduler_(scheduler) {}

// Operations in flight go first, so their callbacks are told false while the members they may use
// still exist. A start dropped after its launch leaves its process in server_, which is then
// stopped here.
MariaDbServer::~MariaDbServer() {
    drop_operations_in_flight();
    if (server_) {
        server_->stop(STOP_REQUEST_WAIT_MS, STOP_KILL_WAIT_MS, mariadb_clean_shutdown_request(*server_));
    }
}

QString MariaDbServer::log_path() const {
    return layout_.DB_LOG_DIR + QStringLiteral("/mariadb.log");
}

// The flag speaks of the process in server_, so both go together. wait_until_accepting
// dereferences server_ whenever the flag is set and relies on this.
void MariaDbServer::forget_process() {
    server_.reset();
    awaiting_first_connection_ = false;
}

// The text is stored because refresh_db_status shows it again at every refresh while busy. Call
// this after start_ or stop_ is set, or the panel shows the ordinary state instead.
void MariaDbServer::show_progress(const QString& text) {
    progress_text_ = text;
    refresh_db_status();
}

// Fills installer only when it returns NeedsInstaller. The folder is created before the installer
// is looked for, which does no harm to a later try: an empty folder still counts as not
// initialised.
MariaDbServer::Initialisation MariaDbServer::check_initialisation(ToolRun& installer) {
    if (data_folder_initialised(layout_.DB_DATA_DIR)) {
        return Initialisation::Done;
    }
    // mkpath also succeeds for a folder that exists already, so an empty one passes here.
    if (!QDir().mkpath(layout_.DB_DATA_DIR)) {
        ui_.show_error(QStringLiteral("MariaDB Initialisierung fehlgeschlagen"),
                       QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.")
                           .arg(QDir::toNativeSeparators(layout_.DB_DATA_DIR)));
        return Initialisation::Failed;
    }
    const QString program = layout_.MARIADB_INSTALL_DB_EXE;
    if (!QFileInfo(program).isFile()) {
        ui_.show_error(
            QStringLiteral("MariaDB Initialisierung"),
            QStringLiteral("Die Datenbank ist noch nicht initialisiert und %1 fehlt.\n\nErwartet:\n%2")
                .arg(program_name("mariadb-install-db"), QDir::toNativeSeparators(program)));
        return Initialisation::Failed;
    }
    installer.program = program;
    installer.arguments = mariadb_install_db_arguments(layout_);
    installer.working_dir = layout_.MARIADB_BIN_DIR;
    // Two minutes; a run cut off by this limit is reported by finish_initialisation as a failure.
    installer.timeout_ms = 120000;
    return Initialisation::NeedsInstaller;
}

bool MariaDbServer::finish_initialisation(const ToolRun& installer, const ToolResult& result) {
    const QString title_failed = QStringLiteral("MariaDB Initialisierung fehlgeschlagen");
    // Looked at before the exit code, which says nothing about a run that did not start or was cut
    // off.
    if (!result.started || result.timed_out) {
        ui_.show_error(title_failed, describe_run_failure(installer, result));
        return false;
    }
    if (result.exit_code != 0) {
        ui_.show_error(title_failed, result.standard_output + QLatin1Char('\n') + result.standard_error);
        return false;
    }
    return true;
}

// The blocking form of the first step: the installer runs on the calling thread, without a Start
// and without progress in the panel.
bool MariaDbServer::initialize_database_if_needed() {
    ToolRun installer;
    switch (check_initialisation(installer)) {
        case Initialisation::Done:
            return true;
        case Initialisation::Failed:
            return false;
        case Initialisation::NeedsInstaller:
            break;
    }
    return finish_initialisation(installer, tools_->run(installer));
}

// The thread works on its own copies of the runner and the command, so it touches neither this
// object nor the Start. The result travels through the promise, which lets a blocking caller pick
// it up without the event loop; the second function merely wakes the start.
bool MariaDbServer::run_installer_in_background(Start& start) {
    auto result = std::make_shared<std::promise<ToolResult>>();
    start.installer_result = result->get_future().share();
    try {
        run_in_background(
            QStringLiteral("VeltraneDbInstall"), &timer_context_,
            [tools = tools_, installer = start.installer, result] {
                result->set_value(tools->run(installer));
            },
            [this, owner = QPointer<QObject>(&start.context)] {
                // Null when the start has ended meanwhile, for example because an admin run waited
                // for the installer and finished the start itself. The late wake-up then does
                // nothing.
                if (owner) {
                    run_start_steps(Waiting::OnEventLoop);
                }
            });
    } catch (const AppError& error) {
        ui_.show_error(QStringLiteral("MariaDB Initialisierung fehlgeschlagen"), error.message());
        return false;
    }
    return true;
}

// An empty result means that there is real work to do and the caller must begin a start.
std::optional<bool> MariaDbServer::settle_start_at_once(bool silent) {
    if (!db_settings_.database_enabled) {
        if (!silent) {
            ui_.show_info(QStringLiteral("MariaDB"),
                          QStringLiteral("MariaDB ist in der Konfiguration deaktiviert."));
        }
        return false;
    }
    if (is_running()) {
        refresh_db_status();
        return true;
    }
    return std::nullopt;
}

void MariaDbServer::begin_start(bool silent) {
    // Must come before the signal and the progress text, as both depend on busy() being true.
    start_ = std::make_unique<Start>(silent);
    emit busy_changed(true);
    show_progress(QStringLiteral("MariaDB wird gestartet..."));
}

void MariaDbServer::start_database(bool silent, StartDone done) {
    if (start_) {
        if (done) {
            start_->done.push_back(std::move(done));
        }
        return;
    }
    // A start asked for during a stop is answered with false at once and is not queued behind it.
    std::optional<bool> settled = stop_ ? std::optional<bool>(false) : settle_start_at_once(silent);
    if (settled) {
        if (done) {
            done(*settled);
        }
        return;
    }
    begin_start(silent);
    // Stored before the first step runs: a missing executable or a taken port ends the start
    // inside run_start_steps, and start_ is gone when that returns.
    if (done) {
        start_->done.push_back(std::move(done));
    }
    run_start_steps(Waiting::OnEventLoop);
}

void MariaDbServer::start_database_from_button() {
    // The click replaces the supervision's own plans, so a restart that was pending does not come
    // on top of it.
    restarts_.reset();
    if (is_running() && !busy()) {
        // The status line may still tell of an earlier start; the click is answered with what is.
        ui_.set_status(QStringLiteral("MariaDB läuft bereits auf Port %1.").arg(db_settings_.database_port));
        refresh_db_status();
        return;
    }
    start_database();
}

// A stop in flight is completed first and followed by a new start. A start in flight is taken over
// at its current phase instead of being begun again, and its earlier callers are told the outcome
// too.
bool MariaDbServer::ensure_database_running() {
    if (stop_) {
        stop_database_and_wait();
    }
    if (!start_) {
        if (is_running()) {
            return true;
        }
        if (const std::optional<bool> settled = settle_start_at_once(false)) {
            return *settled;
        }
        begin_start(false);
    }
    auto started = std::make_shared<bool>(false);
    // With Waiting::Here the steps run through to end_start, which calls this before
    // run_start_steps returns, so the flag holds the outcome by then.
    start_->done.push_back([started](bool ok) { *started = ok; });
    run_start_steps(Waiting::Here);
    return *started;
}

void MariaDbServer::continue_start_later() {
    // A fresh event, outside the signal of the socket or process that the next step may destroy.
    QMetaObject::invokeMethod(
        &timer_context_,
        [this, owner = QPointer<QObject>(&start_->context)] {
            if (owner) {
                run_start_steps(Waiting::OnEventLoop);
            }
        },
        Qt::QueuedConnection);
}

// Goes on from the stored phase, so it can be called again after every wait. With a filled data
// folder, one pass on the event loop checks, launches and returns at Accepting; the watch later
// calls back for a second pass that ends the start. After end_start the reference to the Start
// dangles, which is why each such call leaves the function.
void MariaDbServer::run_start_steps(Waiting waiting) {
    using Phase = Start::Phase;
    while (start_) {
        Start& start = *start_;
        switch (start.phase) {
            case Phase::Initialising:
                if (!QFileInfo(layout_.MARIADBD_EXE).isFile()) {
                    if (!start.silent) {
                        ui_.show_error(QStringLiteral("MariaDB nicht gefunden"),
                                       QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2")
                                           .arg(program_name("mariadbd"),
                                                QDir::toNativeSeparators(layout_.MARIADBD_EXE)));
                    }
                    return end_start(false);
                }
                switch (check_initialisation(start.installer)) {
                    case Initialisation::Done:
                        start.phase = Phase::Launching;
                        break;
                    case Initialisation::Failed:
                        return end_start(false);
                    case Initialisation::NeedsInstaller:
                        if (!run_installer_in_background(start)) {
                            return end_start(false);
                        }
                        // Set only after the job was handed over, because in this phase
                        // drop_operations_in_flight waits for the installer's result.
                        start.phase = Phase::Installing;
                        show_progress(QStringLiteral("MariaDB wird initialisiert..."));
                        break;
                }
                break;
            case Phase::Installing:
                // A zero wait just asks whether the result is there. Waiting in place skips this
                // test and blocks in get() below instead.
                if (waiting == Waiting::OnEventLoop &&
                    start.installer_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                    return;
                }
                if (!finish_initialisation(start.installer, start.installer_result.get())) {
                    return end_start(false);
                }
                show_progress(QStringLiteral("MariaDB wird gestartet..."));
                start.phase = Phase::Launching;
                break;
            case Phase::Launching:
                if (!launch_server(start)) {
                    return end_start(false);
                }
                start.phase = Phase::Accepting;
                if (waiting == Waiting::OnEventLoop) {
                    start.watch = std::make_unique<AcceptWatch>(
                        *server_->process(), db_settings_.database_host,
                        static_cast<quint16>(db_settings_.database_port), START_WAIT_MS,
                        QStringLiteral("database_start_wait"), scheduler_,
                        [this](AcceptOutcome) { continue_start_later(); });
                }
                break;
            case Phase::Accepting:
                // A blocking caller may take over a start that began on the event loop. Its watch
                // is dropped first, so that it does not report as well, and the wait uses what is
                // left of the deadline, which is 0 once it has passed.
                if (waiting == Waiting::Here) {
                    start.watch.reset();
                    wait_until_accepting(static_cast<int>(start.accept_deadline.remainingTime()));
                } else if (!start.watch->over()) {
                    return;
                } else if (start.watch->outcome() == AcceptOutcome::Accepting) {
                    // Other outcomes leave the flag set, so a server that is still busy after the
                    // start's wait is waited for again by the next admin run.
                    awaiting_first_connection_ = false;
                }
                // The outcome of the wait does not decide here: conclude_start asks whether the
                // process still runs, so a timeout counts as started.
                return end_start(conclude_start(start));
        }
    }
}

// On success server_ holds the process, the flag is set and the deadline runs; on failure no new
// process is held. Both settings and the port are read at this moment, so a change made before the
// launch still counts.
bool MariaDbServer::launch_server(Start& start) {
    const QString host = db_settings_.database_host;
    const int port = db_settings_.database_port;
    try {
        // Tested before the launch so that the user gets a message about the port instead of a
        // server that ends with an entry in its log.
        if (!port_is_free(host, port)) {
            if (!start.silent) {
                ui_.show_error(QStringLiteral("DB-Port belegt"), port_taken_message(host, port));
            }
            return false;
        }
        // Has to be read before the process writes anything. For a log that does not exist yet the
        // size is 0, and the excerpt then begins at the top.
        start.log_offset = QFileInfo(log_path()).size();
        ServerLaunch launch;
        launch.program = layout_.MARIADBD_EXE;
        launch.arguments = mariadbd_arguments(layout_, host, port);
        launch.working_dir = layout_.MARIADB_BIN_DIR;
        launch.log_path = log_path();
        launch.start_marker = QStringLiteral("\n--- DB Start %1 ---\n").arg(log_timestamp());
        server_ = ServerProcess::start(launch);
    } catch (const AppError& error) {
        // An unresolvable host, a log that cannot be written or a server that cannot be started all end
        // the start here, with no process held.
        forget_process();
        if (!start.silent) {
            ui_.show_error(QStringLiteral("MariaDB Start fehlgeschlagen"), error.message());
        }
        return false;
    }
    // A server that gives up at once (a socket it cannot create, a damaged data folder) must not count as
    // started: the start waits until it answers or ends.
    awaiting_first_connection_ = true;
    start.accept_deadline = QDeadlineTimer(START_WAIT_MS);
    return true;
}

bool MariaDbServer::conclude_start(const Start& start) {
    if (!is_running()) {
        const QString log_message = server_log_excerpt(log_path(), start.log_offset);
        forget_process();
        if (!start.silent) {
            // Both values go into one arg call, which replaces the marks in a single pass; a "%2"
            // inside the quoted log text stays as it is.
            ui_.show_error(QStringLiteral("MariaDB Start fehlgeschlagen"),
                           QStringLiteral("MariaDB wurde direkt nach dem Start beendet.%1\n\nDetails: %2")
                               .arg(log_message.isEmpty() ? QString() : QStringLiteral("\n\n") + log_message,
                                    QDir::toNativeSeparators(log_path())));
        }
        return false;
    }
    ui_.set_status(QStringLiteral("MariaDB wurde auf Port %1 gestartet.").arg(db_settings_.database_port));
    probe_root_password();
    // end_start refreshes at once, and this second look shows a server that ended shortly
    // afterwards. It hangs on timer_context_ because the start's own context is destroyed before
    // it fires.
    scheduler_.single_shot(500, QStringLiteral("refresh_db_status"), &timer_context_,
                           [this] { refresh_db_status(); });
    return true;
}

// The callbacks are moved out and start_ is cleared before anyone is told, so listeners and
// callbacks find busy() false and may begin a new start. Clearing it also destroys the watch and
// the start's context.
void MariaDbServer::end_start(bool started) {
    const std::vector<StartDone> done = std::move(start_->done);
    start_.reset();
    emit busy_changed(false);
    refresh_db_status();
    for (const StartDone& tell : done) {
        tell(started);
    }
}

void MariaDbServer::stop_database() {
    if (busy()) {
        return;
    }
    // A stop the user asked for must not be followed by an automatic restart.
    restarts_.reset();
    if (!is_running()) {
        forget_process();
        refresh_db_status();
        return;
    }
    // Serves as the context of the timers and the connection below, so destroying it cancels them
    // together.
    stop_ = std::make_unique<QObject>();
    emit busy_changed(true);
    show_progress(QStringLiteral("MariaDB wird gestoppt..."));
    QObject* const stop = stop_.get();
    const auto end_after = [this, stop](int wait_ms) {
        scheduler_.single_shot(wait_ms, QStringLiteral("database_stop_wait"), stop, [this] { end_stop(); });
    };
    // The end is taken up in a fresh event, outside the process's own signal: it destroys the process.
    connect(server_->process(), &QProcess::finished, stop, [this, stop] {
        QMetaObject::invokeMethod(
            &timer_context_,
            [this, owner = QPointer<QObject>(stop)] {
                if (owner) {
                    end_stop();
                }
            },
            Qt::QueuedConnection);
    });
    // If the request is not made, the long wait is skipped and the stop ends after 2000 ms at the
    // latest.
    if (!server_->ask_to_end(mariadb_clean_shutdown_request(*server_))) {
        end_after(STOP_KILL_WAIT_MS);
        return;
    }
    // The longest course is 5000 ms for the request, then the kill, then 2000 ms more: about 7
    // seconds. An earlier end of the process cuts it short.
    scheduler_.single_shot(STOP_REQUEST_WAIT_MS, QStringLiteral("database_stop_kill"), stop,
                           [this, end_after] {
                               server_->kill_now();
                               end_after(STOP_KILL_WAIT_MS);
                           });
}

void MariaDbServer::end_stop() {
    // Cleared first, so that neither a timer still armed nor the signal set off by the kill below
    // can end the same stop twice.
    stop_.reset();
    emit busy_changed(false);
    // Children that outlived the server must not keep its port.
    server_->kill_now();
    conclude_stop();
}

// Shared by both ways of stopping. The process is expected to have ended, or to have used up its
// waits, because forget_process gives it up here.
void MariaDbServer::conclude_stop() {
    try {
        append_to_log(log_path(), QStringLiteral("--- DB Stop %1 ---\n").arg(log_timestamp()));
    } catch (const AppError&) {
        // The server is gone either way; a missing stop marker is no reason to report.
    }
    forget_process();
    ui_.set_status(QStringLiteral("MariaDB wurde gestoppt."));
    refresh_db_status();
}

// Emits no signal, which leaves that to stop_database_and_wait and keeps the destructor quiet. A
// process already launched stays in server_ for the caller to stop.
bool MariaDbServer::drop_operations_in_flight() {
    if (!busy()) {
        return false;
    }
    std::vector<StartDone> done;
    if (start_) {
        if (start_->phase == Start::Phase::Installing) {
            start_->installer_result.wait();
        }
        // Taken out before the start is destroyed and told after both objects are gone, so the
        // callbacks see that nothing is in flight.
        done = std::move(start_->done);
    }
    start_.reset();
    stop_.reset();
    for (const StartDone& tell : done) {
        tell(false);
    }
    return true;
}

void MariaDbServer::stop_database_and_wait() {
    restarts_.reset();
    if (drop_operations_in_flight()) {
        emit busy_changed(false);
    }
    if (!is_running()) {
        forget_process();
        refresh_db_status();
        return;
    }
    server_->stop(STOP_REQUEST_WAIT_MS, STOP_KILL_WAIT_MS, mariadb_clean_shutdown_request(*server_));
    conclude_stop();
}

// The first match wins: progress, then a pending restart, then supervision that gave up, then the
// plain state. A server that runs skips both failure texts, whatever restarts_ still remembers.
void MariaDbServer::refresh_db_status() {
    if (busy()) {
        ui_.set_db_status(progress_text_);
    } else if (!is_running() && restarts_.pending()) {
        ui_.set_db_status(QStringLiteral("Ausgefallen \u2013 wird neu gestartet"));
    } else if (!is_running() && restarts_.given_up()) {
        ui_.set_db_status(QStringLiteral("Ausgefallen \u2013 Port %1").arg(db_settings_.database_port));
    } else {
        ui_.set_db_status(db_status_text(layout_, db_settings_, is_running()));
    }
}

void MariaDbServer::probe_root_password() {
    // A server that does not accept yet leaves the state as it was; the next admin run teaches it.
    try {
        run_in_background(
            QStringLiteral("VeltraneDbRootProbe"), &timer_context_,
            [tools = tools_, layout = layout_, db_settings = db_settings_] {
                return run_admin_client(layout, QStringLiteral("SELECT 1;\n"), db_settings, {},
                                        MissingClientText::OneLine, *tools);
            },
            [this, lessons = root_password_lessons_](const OpResult& result) {
                // If the count was 3 when the probe began and the password was set meanwhile, it
                // is now 4 and the probe's answer is dropped. Otherwise an old "no password" would
                // overwrite the newer knowledge.
                if (lessons == root_password_lessons_) {
                    learn_root_password({}, result);
                }
            });
    } catch (const AppError&) {
        // Without a thread the hint waits for the next admin run; the start itself succeeded.
    }
}

// Success tells the state from the password used: none means Empty, any other means Set. A failure
// teaches something only when access was refused without a password; a wrong password or a server
// out of reach leaves the state alone.
void MariaDbServer::learn_root_password(const QString& admin_password, const OpResult& result) {
    if (result.ok) {
        set_root_password_state(admin_password.isEmpty() ? RootPasswordState::Empty : RootPasswordState::Set);
    } else if (admin_password.isEmpty() && is_access_denied(result.message)) {
        set_root_password_state(RootPasswordState::Set);
    }
}

void MariaDbServer::note_root_password_set() {
    set_root_password_state(RootPasswordState::Set);
}

void MariaDbServer::set_root_password_state(RootPasswordState state) {
    // Counted even when the state stays the same, because a confirmation also makes an earlier
    // probe out of date. The signal below is sent only for a real change.
    ++root_password_lessons_;
    if (root_password_ != state) {
        root_password_ = state;
        emit root_password_state_changed(state);
    }
}

// The first half notices an end and asks the policy whether to try again; the second starts the
// server once the wait is over. The process is forgotten first, so the refresh and the later start
// find no old one.
void MariaDbServer::poll_process() {
    if (!busy() && server_ended()) {
        forget_process();
        if (restarts_.ended()) {
            ui_.set_status(QStringLiteral("MariaDB wurde unerwartet beendet und wird neu gestartet."));
        } else {
            give_up_restarting();
        }
        refresh_db_status();
    }
    if (!busy() && restarts_.due()) {
        restart_after_end();
    }
}

void MariaDbServer::restart_after_end() {
    // Silent: a failed try shows no box of its own; the last one gives up with one.
    start_database(true, [this](bool started) {
        if (started) {
            restarts_.restarted();
            ui_.set_status(QStringLiteral("MariaDB war ausgefallen und wurde neu gestartet."));
        } else if (restarts_.restart_failed()) {
            ui_.set_status(
                QStringLiteral("MariaDB ließ sich nicht wieder starten; ein weiterer Versuch folgt."));
        } else {
            give_up_restarting();
        }
        // The refresh in end_start ran before this callback changed restarts_, so the panel needs
        // another one to show a pending retry or the final failure.
        refresh_db_status();
    });
}

void MariaDbServer::give_up_restarting() {
    ui_.set_status(QStringLiteral("MariaDB ist ausgefallen; die Datenbanken sind nicht erreichbar."));
    ui_.show_error(QStringLiteral("MariaDB ausgefallen"),
                   QStringLiteral("MariaDB ist wiederholt ausgefallen und ließ sich %1-mal nicht wieder "
                                  "starten. Die Datenbanken sind nicht erreichbar, bis Sie MariaDB selbst "
                                  "starten.\n\nDetails: %2")
                       .arg(restarts_.attempts())
                       .arg(QDir::toNativeSeparators(log_path())));
}

// Returns at once unless the current process has yet to be seen accepting. A timeout or an ended
// process leaves the flag as it is, and the caller decides what that means.
void MariaDbServer::wait_until_accepting(int wait_ms) {
    if (!awaiting_first_connection_) {
        return;
    }
    // The leading colons reach the free function, which the method of the same name would
    // otherwise hide.
    if (::wait_until_accepting(*server_->process(), db_settings_.database_host,
                               static_cast<quint16>(db_settings_.database_port),
                               wait_ms) == AcceptOutcome::Accepting) {
        awaiting_first_connection_ = false;
    }
}

// Blocks the caller. In the worst case after a fresh launch, the start's 15000 ms are followed by
// up to 30000 ms here before the client runs, and the client then reports a server that still does
// not answer.
OpResult MariaDbServer::run_admin_sql(const QString& sql, const QString& admin_password) {
    if (!ensure_database_running()) {
        return OpResult::failure(QStringLiteral("MariaDB läuft nicht."));
    }
    wait_until_accepting(ACCEPT_WAIT_MS);
    // One wait per start: a server that never accepts costs the bound once, not at every run.
    awaiting_first_connection_ = false;
    const OpResult result =
        run_admin_client(layout_, sql, db_settings_, admin_password, MissingClientText::TwoLines, *tools_);
    // Every run that reaches the client also updates what is known about root's password, which
    // makes an older probe obsolete when it teaches something.
    learn_root_password(admin_password, result);
    return result;
}
