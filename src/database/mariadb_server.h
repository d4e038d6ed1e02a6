#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/app_error.h"
#include "platform/restart_policy.h"
#include "platform/server_holder.h"
#include "platform/timer_scheduler.h"
#include "platform/tool_runner.h"
#include "platform/user_interface.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

// The command lines of the server and of the data-folder installer, with the options of the system they
// run on (database/mariadb_platform.h).
QStringList mariadbd_arguments(const AppLayout& layout, const QString& host, int port);
QStringList mariadb_install_db_arguments(const AppLayout& layout);

// The text of the MariaDB panel for the given state.
QString db_status_text(const AppLayout& layout, const DbSettings& db_settings, bool server_running);

// Whether root logs in without a password, as far as the manager has seen.
enum class RootPasswordState { Unknown, Empty, Set };
// The panel's hint while root has no password: phpMyAdmin refuses an empty one.
QString root_password_hint();

// The manager's MariaDB server: first-run initialisation of the data folder, start, stop, the panel text
// and the admin SQL runs of the window and the import folder. Lives on the GUI thread. The buttons' start
// and stop return at once and go on from the event loop (the installer on a background thread); the
// admin runs and the shutdown take the same steps and wait for them where they are.
class MariaDbServer : public QObject, public ServerHolder {
    Q_OBJECT

  public:
    // Told on the GUI thread whether the server runs after a start.
    using StartDone = std::function<void(bool started)>;

    // How long an admin run waits for a server that was just started to accept connections.
    static constexpr int ACCEPT_WAIT_MS = 30000;
    // How long a start waits for the new server to answer or end; one still busy afterwards counts as
    // started, and the admin runs wait for the rest.
    static constexpr int START_WAIT_MS = 15000;
    // How long a stop waits for the server to end on its request, and then for the kill.
    static constexpr int STOP_REQUEST_WAIT_MS = 5000;
    static constexpr int STOP_KILL_WAIT_MS = 2000;
    // A server that ends on its own is started again; a run shorter than this after such a restart
    // counts as a failed restart, and after three in a row the supervision gives up with a box.
    static constexpr int RESTART_ATTEMPTS = 3;
    static constexpr int RESTART_FIRST_WAIT_MS = 2000;
    static constexpr int RESTART_QUICK_EXIT_MS = 10000;

    // tools runs the installer (also on a background thread, which keeps it alive) and the client; the
    // start and stop follow the server through scheduler.
    MariaDbServer(const AppLayout& layout, const DbSettings& db_settings, UserInterface& ui,
                  std::shared_ptr<ToolRunner> tools, TimerScheduler& scheduler);
    // Stops a server that still runs, cleanly, without showing anything; a running installer is waited for.
    ~MariaDbServer() override;
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    // Starts the server and returns at once; done learns whether it runs afterwards: it answered, or is
    // still starting after START_WAIT_MS. One that ends meanwhile fails the start with its log's message.
    // silent suppresses the boxes of the start itself; the installer's boxes are shown in any case. While
    // a start runs, another one starts nothing and its done is told the running one's outcome; while a
    // stop runs, it starts nothing and done is told false.
    void start_database(bool silent = false, StartDone done = {});
    // The start button's: says so when the server runs already.
    void start_database_from_button();
    // Asks the server to end and returns at once; its end is followed on the event loop, with a kill after
    // STOP_REQUEST_WAIT_MS. Starts nothing while a start or stop runs.
    void stop_database();
    // The shutdown's stop: ends whatever start or stop runs and stops the server here, waiting for it. A
    // running installer is waited for, so it leaves no half-made data folder, and no server follows it.
    void stop_database_and_wait();
    // true at once when the server runs, else the result of a start that shows its messages, taken here
    // (one that runs already is finished here). It does not wait until the server accepts connections;
    // run_admin_sql does that.
    bool ensure_database_running();
    bool initialize_database_if_needed();
    void refresh_db_status();

    // A start or stop is under way; the panel shows its progress meanwhile.
    bool busy() const { return start_ || stop_; }

    // Supervision tick: a server that ended on its own (a crash, the system ending it) is forgotten, the
    // panel says so and it is started again after the restart policy's wait (InnoDB recovers at the
    // start); the user's start or stop ends that. One that ends during a start or stop is left to them.
    void poll_process();

    // The admin run of the window and the import folder: makes sure the server runs and, when it was just
    // started, waits until it accepts connections (at most ACCEPT_WAIT_MS) before the client runs.
    OpResult run_admin_sql(const QString& sql, const QString& admin_password = {});

    QString log_path() const;

    RootPasswordState root_password_state() const { return root_password_; }
    // "Root-Passwort festlegen" succeeded.
    void note_root_password_set();

  signals:
    // A start or stop began or ended: the panel's buttons are disabled meanwhile.
    void busy_changed(bool busy);
    // What the manager knows about root's password changed; the panel shows its hint while it is empty.
    void root_password_state_changed(RootPasswordState state);

  private:
    struct Start;
    // How a start gets past its waits: on the event loop, returning at each, or here, blocking.
    enum class Waiting { OnEventLoop, Here };

    void forget_process();
    void restart_after_end();
    void give_up_restarting();
    // Waits at most wait_ms for a server that was just started to accept connections or to end.
    void wait_until_accepting(int wait_ms);
    void show_progress(const QString& text);

    // A start that needs no work: false for a disabled database (with its box unless silent), true for a
    // server that runs already.
    std::optional<bool> settle_start_at_once(bool silent);
    void begin_start(bool silent);
    // Takes the start's steps from where it stands until it ends, or, on the event loop, until a wait
    // that is not over yet.
    void run_start_steps(Waiting waiting);
    void continue_start_later();
    // The steps; each shows its own failure. The data folder first: initialised already, not to be
    // initialised (shown), or the installer's run to make.
    enum class Initialisation { Done, Failed, NeedsInstaller };
    Initialisation check_initialisation(ToolRun& installer);
    bool run_installer_in_background(Start& start);
    bool finish_initialisation(const ToolRun& installer, const ToolResult& result);
    bool launch_server(Start& start);
    bool conclude_start(const Start& start);
    void end_start(bool started);

    // After a start, on a background thread: an admin run without a password tells whether root has one.
    void probe_root_password();
    void learn_root_password(const QString& admin_password, const OpResult& result);
    void set_root_password_state(RootPasswordState state);

    void end_stop();
    void conclude_stop();
    // Ends the start and stop in flight without finishing them; a running installer is waited for.
    // Whether anything was in flight.
    bool drop_operations_in_flight();

    const AppLayout& layout_;
    const DbSettings& db_settings_;
    UserInterface& ui_;
    std::shared_ptr<ToolRunner> tools_;
    TimerScheduler& scheduler_;
    // Set by a start, cleared once the server was seen to accept (or an admin run has given up waiting).
    bool awaiting_first_connection_ = false;
    QString progress_text_;
    RootPasswordState root_password_ = RootPasswordState::Unknown;
    // Counts what the admin runs and the dialog taught: a probe that ran before a lesson is out of date.
    int root_password_lessons_ = 0;
    std::unique_ptr<Start> start_;
    // The stop in flight: its timers and its hold on the server's end die with it.
    std::unique_ptr<QObject> stop_;
    RestartPolicy restarts_{RESTART_ATTEMPTS, RESTART_FIRST_WAIT_MS, RESTART_QUICK_EXIT_MS};
    // Timers armed here and results posted here die with this object.
    QObject timer_context_;
};
