#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/app_error.h"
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

// The manager's MariaDB server: first-run initialisation of the data folder, start, stop, the panel text
// and the admin SQL runs of the window and the import folder. Lives on the GUI thread; every wait blocks it.
class MariaDbServer : public ServerHolder {
  public:
    // How long an admin run waits for a server that was just started to accept connections.
    static constexpr int ACCEPT_WAIT_MS = 30000;
    // How long a start waits for the new server to answer or end; one still busy afterwards counts as
    // started, and the admin runs wait for the rest.
    static constexpr int START_WAIT_MS = 15000;

    // tools runs the installer and the client; the panel follows a start through scheduler.
    MariaDbServer(const AppLayout& layout, const DbSettings& db_settings, UserInterface& ui,
                  ToolRunner& tools, TimerScheduler& scheduler);
    // Stops a server that still runs, cleanly, without showing anything.
    ~MariaDbServer();
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    // true when the server runs afterwards: it answered, or is still starting after START_WAIT_MS. One that
    // ends meanwhile fails the start with its log's message. silent suppresses the boxes of the start
    // itself; the installer's boxes are shown in any case.
    bool start_database(bool silent = false);
    void stop_database();
    // true at once when the server runs, else the result of a start that shows its messages. It does not
    // wait until the server accepts connections; run_admin_sql does that.
    bool ensure_database_running();
    bool initialize_database_if_needed();
    void refresh_db_status();

    // Supervision tick: a server that ended on its own is forgotten and the panel refreshed.
    void poll_process();

    // The admin run of the window and the import folder: makes sure the server runs and, when it was just
    // started, waits until it accepts connections (at most ACCEPT_WAIT_MS) before the client runs.
    OpResult run_admin_sql(const QString& sql, const QString& admin_password = {});

    QString log_path() const;

  private:
    void forget_process();
    // Waits at most wait_ms for a server that was just started to accept connections or to end.
    void wait_until_accepting(int wait_ms);

    const AppLayout& layout_;
    const DbSettings& db_settings_;
    UserInterface& ui_;
    ToolRunner& tools_;
    TimerScheduler& scheduler_;
    // Set by a start, cleared once an admin run has seen the server accept (or given up waiting).
    bool awaiting_first_connection_ = false;
    // Timers armed here die with this object.
    QObject timer_context_;
};
