#include "database/mariadb_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>

#include "database/admin_sql.h"
#include "database/mariadb_platform.h"
#include "platform/timestamps.h"
#include "settings/port_probe.h"

namespace {

QString program_name(const char* base) {
    return QString::fromLatin1(base) + QLatin1String(EXE_SUFFIX);
}

bool data_folder_initialised(const QString& data_dir) {
    const QDir dir(data_dir);
    return dir.exists() &&
           !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The address a connection test goes to: a server bound to all interfaces answers on loopback.
QString reachable_host(const QString& host) {
    return host == QStringLiteral("0.0.0.0") ? QStringLiteral("127.0.0.1") : host;
}

// What the server wrote into its log since offset: its error lines, or else its last lines.
QString log_message_since(const QString& log_path, qint64 offset) {
    QFile log(log_path);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset)) {
        return {};
    }
    const QStringList lines = QString::fromUtf8(log.read(64 * 1024)).split(u'\n', Qt::SkipEmptyParts);
    QStringList errors;
    for (const QString& line : lines) {
        if (line.contains(QStringLiteral("[ERROR]"))) {
            errors << line.trimmed();
        }
    }
    if (errors.isEmpty()) {
        errors = lines.mid(qMax<qsizetype>(0, lines.size() - 10));
    }
    return errors.join(u'\n').trimmed();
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

MariaDbServer::MariaDbServer(const AppLayout& layout, const DbSettings& db_settings, UserInterface& ui,
                             ToolRunner& tools, TimerScheduler& scheduler)
    : layout_(layout), db_settings_(db_settings), ui_(ui), tools_(tools), scheduler_(scheduler) {}

MariaDbServer::~MariaDbServer() {
    if (server_) {
        server_->stop(5000, 2000, mariadb_clean_shutdown_request(*server_));
    }
}

QString MariaDbServer::log_path() const {
    return layout_.DB_LOG_DIR + QStringLiteral("/mariadb.log");
}

void MariaDbServer::forget_process() {
    server_.reset();
    awaiting_first_connection_ = false;
}

bool MariaDbServer::initialize_database_if_needed() {
    const QString title_failed = QStringLiteral("MariaDB Initialisierung fehlgeschlagen");
    if (data_folder_initialised(layout_.DB_DATA_DIR)) {
        return true;
    }
    if (!QDir().mkpath(layout_.DB_DATA_DIR)) {
        ui_.show_error(title_failed, QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.")
                                         .arg(QDir::toNativeSeparators(layout_.DB_DATA_DIR)));
        return false;
    }
    const QString installer = layout_.MARIADB_INSTALL_DB_EXE;
    if (!QFileInfo(installer).isFile()) {
        ui_.show_error(
            QStringLiteral("MariaDB Initialisierung"),
            QStringLiteral("Die Datenbank ist noch nicht initialisiert und %1 fehlt.\n\nErwartet:\n%2")
                .arg(program_name("mariadb-install-db"), QDir::toNativeSeparators(installer)));
        return false;
    }

    ToolRun run;
    run.program = installer;
    run.arguments = mariadb_install_db_arguments(layout_);
    run.working_dir = layout_.MARIADB_BIN_DIR;
    run.timeout_ms = 120000;
    const ToolResult result = tools_.run(run);
    if (!result.started || result.timed_out) {
        ui_.show_error(title_failed, describe_run_failure(run, result));
        return false;
    }
    if (result.exit_code != 0) {
        ui_.show_error(title_failed, result.standard_output + QLatin1Char('\n') + result.standard_error);
        return false;
    }
    return true;
}

bool MariaDbServer::start_database(bool silent) {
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
    const QString server = layout_.MARIADBD_EXE;
    if (!QFileInfo(server).isFile()) {
        if (!silent) {
            ui_.show_error(QStringLiteral("MariaDB nicht gefunden"),
                           QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2")
                               .arg(program_name("mariadbd"), QDir::toNativeSeparators(server)));
        }
        refresh_db_status();
        return false;
    }
    if (!initialize_database_if_needed()) {
        refresh_db_status();
        return false;
    }

    const QString host = db_settings_.database_host;
    const int port = db_settings_.database_port;
    const QString title_failed = QStringLiteral("MariaDB Start fehlgeschlagen");
    qint64 log_offset = 0;
    try {
        if (!port_is_free(host, port)) {
            if (!silent) {
                ui_.show_error(QStringLiteral("DB-Port belegt"),
                               QStringLiteral("Port %1 scheint bereits belegt zu sein.").arg(port));
            }
            refresh_db_status();
            return false;
        }
        log_offset = QFileInfo(log_path()).size();
        ServerLaunch launch;
        launch.program = server;
        launch.arguments = mariadbd_arguments(layout_, host, port);
        launch.working_dir = layout_.MARIADB_BIN_DIR;
        launch.log_path = log_path();
        launch.start_marker = QStringLiteral("\n--- DB Start %1 ---\n").arg(log_timestamp());
        server_ = ServerProcess::start(launch);
    } catch (const AppError& error) {
        // An unresolvable host, a log that cannot be written or a server that cannot be started all end
        // the start here, with no process held.
        forget_process();
        if (!silent) {
            ui_.show_error(title_failed, error.message());
        }
        refresh_db_status();
        return false;
    }

    awaiting_first_connection_ = true;
    // A server that gives up at once (a socket it cannot create, a damaged data folder) must not count as
    // started: the start waits until it answers or ends.
    wait_until_accepting(START_WAIT_MS);
    if (!is_running()) {
        const QString log_message = log_message_since(log_path(), log_offset);
        forget_process();
        if (!silent) {
            ui_.show_error(title_failed,
                           QStringLiteral("MariaDB wurde direkt nach dem Start beendet.%1\n\nDetails: %2")
                               .arg(log_message.isEmpty() ? QString() : QStringLiteral("\n\n") + log_message,
                                    QDir::toNativeSeparators(log_path())));
        }
        refresh_db_status();
        return false;
    }
    ui_.set_status(QStringLiteral("MariaDB wurde auf Port %1 gestartet.").arg(port));
    scheduler_.single_shot(500, QStringLiteral("refresh_db_status"), &timer_context_,
                           [this] { refresh_db_status(); });
    return true;
}

void MariaDbServer::stop_database() {
    if (!is_running()) {
        forget_process();
        refresh_db_status();
        return;
    }
    server_->stop(5000, 2000, mariadb_clean_shutdown_request(*server_));
    try {
        append_to_log(log_path(), QStringLiteral("--- DB Stop %1 ---\n").arg(log_timestamp()));
    } catch (const AppError&) {
        // The server is gone either way; a missing stop marker is no reason to report.
    }
    forget_process();
    ui_.set_status(QStringLiteral("MariaDB wurde gestoppt."));
    refresh_db_status();
}

bool MariaDbServer::ensure_database_running() {
    if (is_running()) {
        return true;
    }
    return start_database(false);
}

void MariaDbServer::refresh_db_status() {
    ui_.set_db_status(db_status_text(layout_, db_settings_, is_running()));
}

void MariaDbServer::poll_process() {
    if (server_ended()) {
        forget_process();
        refresh_db_status();
    }
}

void MariaDbServer::wait_until_accepting(int wait_ms) {
    if (!awaiting_first_connection_) {
        return;
    }
    const QString host = reachable_host(db_settings_.database_host);
    const quint16 port = static_cast<quint16>(db_settings_.database_port);
    QDeadlineTimer deadline(wait_ms);
    while (is_running() && !deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(host, port);
        if (socket.waitForConnected(250)) {
            socket.abort();
            awaiting_first_connection_ = false;
            return;
        }
        socket.abort();
        // Pauses between attempts and notices a server that gave up meanwhile.
        server_->process()->waitForFinished(100);
    }
}

OpResult MariaDbServer::run_admin_sql(const QString& sql, const QString& admin_password) {
    if (!ensure_database_running()) {
        return OpResult::failure(QStringLiteral("MariaDB läuft nicht."));
    }
    wait_until_accepting(ACCEPT_WAIT_MS);
    // One wait per start: a server that never accepts costs the bound once, not at every run.
    awaiting_first_connection_ = false;
    return run_admin_client(layout_, sql, db_settings_, admin_password, MissingClientText::TwoLines, tools_);
}
