#include "instances/local_caddy_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QThread>

#include "instances/caddy_address_rules.h"
#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "platform/process_identity.h"
#include "platform/timestamps.h"
#include "settings/app_paths.h"
#include "settings/port_probe.h"

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString site_address(const Instance& inst) {
    if (listens_on_all_interfaces(inst.host)) {
        return QStringLiteral(":%1").arg(inst.port);
    }
    // An IPv6 literal stands in brackets in an address; bind takes it bare.
    const QString host = inst.host.contains(u':') ? u'[' + inst.host + u']' : inst.host;
    return QStringLiteral("http://%1:%2").arg(host).arg(inst.port);
}

// Caddy's own folders (certificates, autosave) stay inside the application directory.
QMap<QString, QString> caddy_environment(const AppLayout& layout) {
    return {
        {QStringLiteral("HOME"), layout.CADDY_RUNTIME_DIR + QStringLiteral("/home")},
        {QStringLiteral("XDG_CONFIG_HOME"), layout.CADDY_RUNTIME_DIR + QStringLiteral("/config")},
        {QStringLiteral("XDG_DATA_HOME"), layout.CADDY_RUNTIME_DIR + QStringLiteral("/data")},
    };
}

QString tool_output(const ToolResult& result, const QString& program, const QString& verb, int timeout_ms) {
    if (!result.started) {
        return QStringLiteral("%1 konnte nicht gestartet werden: %2").arg(native(program), result.error_text);
    }
    if (result.timed_out) {
        return QStringLiteral("Zeitüberschreitung: \"caddy %1\" wurde nach %2 Sekunden abgebrochen.")
            .arg(verb)
            .arg(timeout_ms / 1000);
    }
    const QString output = (result.standard_output + u'\n' + result.standard_error).trimmed();
    return output.isEmpty() ? QStringLiteral("Unbekannter Fehler") : output;
}

}  // namespace

QString caddy_not_found_message(const AppLayout& layout) {
#ifdef Q_OS_WIN
    const QString hint = QStringLiteral("Bitte Caddy for Windows als caddy\\caddy.exe ablegen.");
#else
    const QString hint = QStringLiteral("Bitte Caddy als caddy/caddy ablegen.");
#endif
    return QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2\n\n%3")
        .arg(QFileInfo(layout.CADDY_EXE).fileName(), native(layout.CADDY_EXE), hint);
}

QString caddy_escape_path(const AppLayout& layout, const QString& webroot) {
    const QFileInfo info(resolve_app_path(layout, webroot));
    QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        path = info.absoluteFilePath();
    }
    path.replace(u'\\', u'/');
    path.replace(u'"', QStringLiteral("\\\""));
    return path;
}

std::map<int, QList<int>> active_fcgi_ports(const PhpWorkerPool& pool) {
    std::map<int, QList<int>> active;
    for (const auto& [index, workers] : pool.instance_workers()) {
        const auto ports = pool.instance_fcgi_ports().find(index);
        if (ports != pool.instance_fcgi_ports().end() && !ports->second.isEmpty()) {
            active[index] = ports->second;
        }
    }
    return active;
}

QString caddy_config_text(const AppLayout& layout, const QList<Instance>& instances,
                          const std::map<int, QList<int>>& active_ports) {
    // Indented with tabs, as `caddy fmt` writes it: Caddy warns at every start about any other form.
    QStringList lines = {
        QStringLiteral("{"),
        QStringLiteral("\tauto_https off"),
        QStringLiteral("\tadmin %1:%2").arg(CADDY_ADMIN_HOST).arg(CADDY_ADMIN_PORT),
        // A browser that leaves before a page is complete makes the proxy log "aborting with incomplete
        // response" as an error; Caddy cannot log it lower, so its messages stay out of the log. Failed
        // requests to the workers are still logged as errors of the request.
        QStringLiteral("\tlog {"),
        QStringLiteral("\t\texclude http.handlers.reverse_proxy"),
        QStringLiteral("\t}"),
        QStringLiteral("}"),
        QString(),
    };
    for (const auto& [index, ports] : active_ports) {
        if (index < 0 || index >= instances.size() || ports.isEmpty()) {
            continue;
        }
        const Instance& inst = instances.at(index);
        const QString root = caddy_escape_path(layout, inst.webroot);
        for (const QString& problem : {bind_address_problem(inst.host), webroot_problem(root)}) {
            if (!problem.isEmpty()) {
                throw AppError(problem);
            }
        }
        QStringList upstreams;
        for (int port : ports) {
            upstreams.append(QStringLiteral("127.0.0.1:%1").arg(port));
        }
        lines.append(site_address(inst) + QStringLiteral(" {"));
        if (!listens_on_all_interfaces(inst.host)) {
            // The site address alone would still listen on every interface.
            lines.append(QStringLiteral("\tbind ") + inst.host);
        }
        lines.append(QStringLiteral("\troot * \"") + root + u'"');
        lines.append(QStringLiteral("\tphp_fastcgi ") + upstreams.join(u' ') + QStringLiteral(" {"));
        // A request goes to the worker with the fewest requests in flight, never behind a busy one
        // while another is idle.
        lines.append(QStringLiteral("\t\tlb_policy least_conn"));
        lines.append(QStringLiteral("\t\tlb_try_duration ") + QLatin1String(CADDY_LB_TRY_DURATION));
        lines.append(QStringLiteral("\t\tlb_try_interval ") + QLatin1String(CADDY_LB_TRY_INTERVAL));
        lines.append(QStringLiteral("\t}"));
        lines.append(QStringLiteral("\tfile_server"));
        lines.append(QStringLiteral("}"));
        lines.append(QString());
    }
    return lines.join(u'\n');
}

LocalCaddyServer::LocalCaddyServer(const AppLayout& layout, const QList<Instance>& instances,
                                   const PhpWorkerPool& pool, CaddyFirewall& firewall, ToolRunner& runner)
    : layout_(layout), instances_(instances), pool_(pool), firewall_(firewall), runner_(runner) {}

LocalCaddyServer::~LocalCaddyServer() {
    stop_caddy();
}

QString LocalCaddyServer::log_path() const {
    return layout_.LOG_DIR + QStringLiteral("/caddy-local.log");
}

void LocalCaddyServer::generate_local_caddy_config() {
    if (!QDir().mkpath(layout_.CADDY_RUNTIME_DIR)) {
        throw AppError(QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.")
                           .arg(native(layout_.CADDY_RUNTIME_DIR)));
    }
    QString text = caddy_config_text(layout_, instances_, active_fcgi_ports(pool_));
    text.replace(u'\n', QString::fromLatin1(LINE_END));
    write_file_atomically(layout_.CADDY_CONFIG_FILE, text.toUtf8());
}

ToolRun LocalCaddyServer::caddy_command(const QString& verb) const {
    ToolRun run;
    run.program = layout_.CADDY_EXE;
    run.arguments = {verb, QStringLiteral("--config"), layout_.CADDY_CONFIG_FILE, QStringLiteral("--adapter"),
                     QStringLiteral("caddyfile")};
    run.environment = caddy_environment(layout_);
    run.timeout_ms = TOOL_TIMEOUT_MS;
    return run;
}

QString LocalCaddyServer::run_caddy_command(const QString& verb, const QString& failure_heading) {
    const ToolRun run = caddy_command(verb);
    const ToolResult result = runner_.run(run);
    if (result.started && !result.timed_out && result.exit_code == 0) {
        return {};
    }
    throw AppError(failure_heading + QStringLiteral("\n\n") +
                   tool_output(result, run.program, verb, run.timeout_ms));
}

void LocalCaddyServer::validate_local_caddy_config() {
    run_caddy_command(QStringLiteral("validate"), QStringLiteral("Lokale Caddy-Konfiguration ist ungültig."));
}

void LocalCaddyServer::ensure_local_caddy_running() {
    if (!QFileInfo(layout_.CADDY_EXE).isFile()) {
        throw AppError(caddy_not_found_message(layout_));
    }
    firewall_.ensure_caddy_firewall_rule();
    generate_local_caddy_config();
    validate_local_caddy_config();
    if (server_) {
        // Takes note of an exit the event loop has not delivered yet, so a dead Caddy is started, not
        // reloaded.
        server_->process()->waitForFinished(0);
    }
    if (is_running()) {
        run_caddy_command(QStringLiteral("reload"), QStringLiteral("Caddy Reload fehlgeschlagen."));
        return;
    }
    start_caddy();
}

void LocalCaddyServer::start_caddy() {
    server_.reset();
    caddy_log_open_ = false;
    // A second Caddy can open the same admin address without an error; both would then take each
    // other's reloads, and ours could rewrite a foreign server's sites. One left behind by an earlier run
    // of this manager is ended instead.
    if (!port_is_free(CADDY_ADMIN_HOST, CADDY_ADMIN_PORT) && !stop_leftover_caddy()) {
        throw AppError(QStringLiteral("Caddy konnte nicht gestartet werden: Die Verwaltungsadresse %1:%2 ist "
                                      "bereits belegt, vermutlich von einem anderen Caddy (etwa einem "
                                      "Systemdienst). Bitte diesen zuerst beenden.")
                           .arg(CADDY_ADMIN_HOST)
                           .arg(CADDY_ADMIN_PORT));
    }
    for (const QString& dir : caddy_environment(layout_)) {
        QDir().mkpath(dir);
    }
    const ToolRun command = caddy_command(QStringLiteral("run"));
    ServerLaunch launch;
    launch.program = command.program;
    launch.arguments = command.arguments + QStringList{QStringLiteral("--pidfile"), pid_file_path()};
    launch.environment = command.environment;
    launch.working_dir = layout_.CADDY_DIR;
    launch.log_path = log_path();
    launch.start_marker = QStringLiteral("\n--- Caddy Start %1 ---\n").arg(log_timestamp());
    server_ = ServerProcess::start(launch);
    caddy_log_open_ = true;
    if (server_->process()->waitForFinished(START_CHECK_MS)) {
        throw AppError(
            QStringLiteral("Caddy konnte nicht gestartet werden. Details: %1").arg(native(log_path())));
    }
}

void LocalCaddyServer::stop_caddy() {
    if (is_running()) {
        server_->stop(STOP_WAIT_MS, 0, [this] { return ask_caddy_to_stop(); });
    }
    server_.reset();
    if (caddy_log_open_) {
        caddy_log_open_ = false;
        try {
            append_to_log(log_path(), QStringLiteral("--- Caddy Stop %1 ---\n").arg(log_timestamp()));
        } catch (const AppError&) {
            // The stop itself has happened; a log that cannot be written changes nothing about it.
        }
    }
}

QString LocalCaddyServer::pid_file_path() const {
    return layout_.CADDY_RUNTIME_DIR + QStringLiteral("/caddy.pid");
}

bool LocalCaddyServer::ask_caddy_to_stop() {
    // Through the admin endpoint: on Windows a console server hears no other request to end.
    ToolRun run = caddy_command(QStringLiteral("stop"));
    run.timeout_ms = STOP_WAIT_MS;
    const ToolResult result = runner_.run(run);
    return result.started && !result.timed_out && result.exit_code == 0;
}

bool LocalCaddyServer::stop_leftover_caddy() {
    QFile pid_file(pid_file_path());
    if (!pid_file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool number = false;
    const qint64 pid = pid_file.readAll().trimmed().toLongLong(&number);
    pid_file.close();
    const QString program = number ? process_program_path(pid) : QString();
    const QString ours = QFileInfo(layout_.CADDY_EXE).canonicalFilePath();
    if (program.isEmpty() || ours.isEmpty() || QFileInfo(program).canonicalFilePath() != ours) {
        return false;
    }
    if (ask_caddy_to_stop()) {
        for (int waited = 0; waited < STOP_WAIT_MS && !process_program_path(pid).isEmpty(); waited += 50) {
            QThread::msleep(50);
        }
    }
    if (!process_program_path(pid).isEmpty()) {
        kill_process(pid);
    }
    QFile::remove(pid_file_path());
    return port_is_free(CADDY_ADMIN_HOST, CADDY_ADMIN_PORT);
}

void LocalCaddyServer::reload_or_stop_local_caddy() {
    if (!pool_.instance_workers().empty()) {
        ensure_local_caddy_running();
        return;
    }
    stop_caddy();
}

bool LocalCaddyServer::clear_exited_process() {
    if (server_ended()) {
        server_.reset();
        return true;
    }
    return false;
}
