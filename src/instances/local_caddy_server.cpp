#include "instances/local_caddy_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include "instances/caddy_address_rules.h"
#include "instances/denied_folders.h"
#include "instances/denied_paths.h"
#include "instances/safe_name.h"
#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "platform/background_task.h"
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
QMap<QString, QString> caddy_folders(const AppLayout& layout) {
    return {
        {QStringLiteral("HOME"), layout.CADDY_RUNTIME_DIR + QStringLiteral("/home")},
        {QStringLiteral("XDG_CONFIG_HOME"), layout.CADDY_RUNTIME_DIR + QStringLiteral("/config")},
        {QStringLiteral("XDG_DATA_HOME"), layout.CADDY_RUNTIME_DIR + QStringLiteral("/data")},
    };
}

// With a scheduler thread per core and the default collector, Caddy spends much of a small PHP page
// spinning between threads and collecting: four threads and a collection at four times the live heap
// serve the hello page with about two thirds of the CPU per request (1.3 to 1.9 times the requests on a
// busy machine).
QMap<QString, QString> caddy_environment(const AppLayout& layout) {
    QMap<QString, QString> environment = caddy_folders(layout);
    environment.insert(QStringLiteral("GOMAXPROCS"), QStringLiteral("4"));
    environment.insert(QStringLiteral("GOGC"), QStringLiteral("400"));
    return environment;
}

ToolRun caddy_tool_run(const AppLayout& layout, const QString& verb, const QString& config_file) {
    ToolRun run;
    run.program = layout.CADDY_EXE;
    run.arguments = {verb, QStringLiteral("--config"), config_file, QStringLiteral("--adapter"),
                     QStringLiteral("caddyfile")};
    run.environment = caddy_environment(layout);
    run.timeout_ms = LocalCaddyServer::TOOL_TIMEOUT_MS;
    return run;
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
    // Caddy writes its log lines beside the error, which is what the user needs.
    QStringList errors;
    for (const QString& line : output.split(u'\n')) {
        if (line.startsWith(QStringLiteral("Error:"))) {
            errors.append(line.trimmed());
        }
    }
    if (!errors.isEmpty()) {
        return errors.join(u'\n');
    }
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

std::map<int, QStringList> active_fcgi_upstreams(const PhpWorkerPool& pool) {
    std::map<int, QStringList> active;
    for (const auto& [index, workers] : pool.instance_workers()) {
        if (QStringList upstreams = pool.fcgi_upstreams(index); !upstreams.isEmpty()) {
            active[index] = std::move(upstreams);
        }
    }
    return active;
}

QStringList caddy_worker_balancing_lines(FcgiListening listening) {
    // A request goes to the worker with the fewest requests in flight, never behind a busy one while
    // another is idle.
    QStringList lines{QStringLiteral("lb_policy least_conn")};
    if (listening == FcgiListening::PortPerWorker) {
        lines << QStringLiteral("lb_try_duration ") + QLatin1String(CADDY_PORT_TRY_DURATION)
              << QStringLiteral("lb_try_interval ") + QLatin1String(CADDY_LB_TRY_INTERVAL)
              << QStringLiteral("dial_timeout ") + QLatin1String(CADDY_PORT_DIAL_TIMEOUT);
    } else {
        lines << QStringLiteral("lb_try_duration ") + QLatin1String(CADDY_LB_TRY_DURATION)
              << QStringLiteral("lb_try_interval ") + QLatin1String(CADDY_LB_TRY_INTERVAL);
    }
    return lines;
}

namespace {

enum class ForwardedHeaders { Dropped, FromProxy };

// The PHP handler of a site and its static files. Caddy hands PHP the X-Forwarded-* headers of the
// request, which applications take for the address they are reached at: they are dropped, or, from the
// proxy, passed on as the proxy sent them.
void append_php_handler(QStringList& lines, const QString& indent, const QStringList& upstreams,
                        const QString& front_controller, bool has_denied_folders, ForwardedHeaders forwarded,
                        const QString& proxy = {}) {
    lines.append(indent + QStringLiteral("respond @hidden 403"));
    if (has_denied_folders) {
        lines.append(indent + QStringLiteral("respond @denied 403"));
    }
    lines.append(indent + QStringLiteral("php_fastcgi ") + upstreams.join(u' ') + QStringLiteral(" {"));
    for (const QString& line : caddy_worker_balancing_lines(platform_fcgi_listening())) {
        lines.append(indent + u'\t' + line);
    }
    // Paths that are no file go to the front controller; index.php is what Caddy takes without a word.
    if (!front_controller.isEmpty() && front_controller != QStringLiteral("index.php")) {
        lines.append(indent + QStringLiteral("\tindex ") + front_controller);
    }
    if (forwarded == ForwardedHeaders::FromProxy) {
        lines.append(indent + QStringLiteral("\ttrusted_proxies ") + proxy);
    } else {
        for (const char* header : {"X-Forwarded-For", "X-Forwarded-Proto", "X-Forwarded-Host"}) {
            lines.append(indent + QStringLiteral("\theader_up -") + QLatin1String(header));
        }
    }
    lines.append(indent + QStringLiteral("}"));
    lines.append(indent + QStringLiteral("file_server"));
}

// Every request with its status, so that failed answers can be counted; rolled over by size.
void append_access_log(QStringList& lines, const AppLayout& layout, const QString& path) {
    const QString quoted = caddy_escape_path(layout, path);
    if (!webroot_problem(quoted).isEmpty()) {
        throw AppError(QStringLiteral("Der Pfad des Zugriffsprotokolls darf weder Zeilenumbrüche noch "
                                      "Steuerzeichen oder geschweifte Klammern { } enthalten: %1")
                           .arg(native(path)));
    }
    lines.append(QStringLiteral("\tlog {"));
    lines.append(QStringLiteral("\t\toutput file \"") + quoted + QStringLiteral("\" {"));
    lines.append(QStringLiteral("\t\t\troll_size ") + QLatin1String(CADDY_ACCESS_LOG_ROLL_SIZE));
    lines.append(QStringLiteral("\t\t\troll_keep %1").arg(CADDY_ACCESS_LOG_ROLL_KEEP));
    lines.append(QStringLiteral("\t\t}"));
    lines.append(QStringLiteral("\t}"));
}

// The administrator's own directives for a site, which Caddy reads from their file at every load, so a
// new Caddyfile never loses them. Empty without a snippet file. Caddy takes the path as a file pattern.
QString snippet_import(const AppLayout& layout, const std::map<int, QString>& snippet_files, int index) {
    const auto snippet = snippet_files.find(index);
    if (snippet == snippet_files.end()) {
        return {};
    }
    const QString quoted = caddy_escape_path(layout, snippet->second);
    static const QRegularExpression pattern_characters(QStringLiteral("[*?\\[\\]]"));
    if (!webroot_problem(quoted).isEmpty() || quoted.contains(pattern_characters)) {
        throw AppError(QStringLiteral("Der Pfad der Caddy-Ergänzung darf weder Zeilenumbrüche noch "
                                      "Steuerzeichen, geschweifte Klammern { } oder die Zeichen * ? [ ] "
                                      "enthalten: %1")
                           .arg(native(snippet->second)));
    }
    return QStringLiteral("import \"") + quoted + u'"';
}

}  // namespace

QString caddy_config_text(const AppLayout& layout, const QList<Instance>& instances,
                          const std::map<int, QStringList>& active_upstreams,
                          const std::map<int, QStringList>& denied_folders,
                          const std::map<int, QString>& snippet_files) {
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
    for (const auto& active : active_upstreams) {
        // Named, not bound: the handlers' lambda below takes them along.
        const int index = active.first;
        const QStringList& upstreams = active.second;
        if (index < 0 || index >= instances.size() || upstreams.isEmpty()) {
            continue;
        }
        const Instance& inst = instances.at(index);
        const QString root = caddy_escape_path(layout, inst.webroot);
        const DeniedPathsReading denied_paths = read_denied_paths(inst.denied_paths);
        for (const QString& problem :
             {bind_address_problem(inst.host), webroot_problem(root),
              front_controller_problem(inst.front_controller), denied_paths.problem}) {
            if (!problem.isEmpty()) {
                throw AppError(problem);
            }
        }
        lines.append(site_address(inst) + QStringLiteral(" {"));
        if (!listens_on_all_interfaces(inst.host)) {
            // The site address alone would still listen on every interface.
            lines.append(QStringLiteral("\tbind ") + inst.host);
        }
        lines.append(QStringLiteral("\troot * \"") + root + u'"');
        // Text answers travel compressed, as from the servers applications are written for; gzip at the
        // fastest level, which costs a third of Caddy's default for 2 % more bytes.
        lines.append(QStringLiteral("\tencode {"));
        lines.append(QStringLiteral("\t\tzstd"));
        lines.append(QStringLiteral("\t\tgzip 1"));
        lines.append(QStringLiteral("\t}"));
        append_access_log(lines, layout, instance_access_log_path(layout, inst.name));
        // Dotfiles and dot-folders (.htaccess, .user.ini, .git, .env) are never served; .well-known is
        // meant to be public.
        lines.append(QStringLiteral("\t@hidden {"));
        lines.append(QStringLiteral("\t\tpath */.*"));
        lines.append(QStringLiteral("\t\tnot path /.well-known/*"));
        lines.append(QStringLiteral("\t}"));
        // The instance's own denied paths are refused like the folders its .htaccess files deny.
        QStringList denied = denied_paths.paths;
        if (const auto found = denied_folders.find(index); found != denied_folders.end()) {
            denied += found->second;
        }
        QStringList denied_patterns;
        for (const QString& path : denied) {
            for (const QString& pattern : denied_folder_patterns(path)) {
                denied_patterns.append(u'"' + pattern + u'"');
            }
        }
        const bool has_denied = !denied_patterns.isEmpty();
        if (has_denied) {
            lines.append(QStringLiteral("\t@denied path ") + denied_patterns.join(u' '));
        }
        // The snippet stands beside the handlers, also inside the handle blocks of a published instance:
        // at the site's level, Caddy would put its answers (respond, reverse_proxy) after those blocks,
        // which answer every request.
        const QString snippet = snippet_import(layout, snippet_files, index);
        const auto append_handlers = [&](const QString& indent, ForwardedHeaders forwarded,
                                         const QString& proxy_ip) {
            append_php_handler(lines, indent, upstreams, inst.front_controller, has_denied, forwarded,
                               proxy_ip);
            if (!snippet.isEmpty()) {
                lines.append(indent + snippet);
            }
        };
        // A proxy address that is no IP address cannot be matched; then nobody's headers are passed on.
        const QHostAddress proxy(layout.PROXY_API_HOST);
        if (subdomain_of(inst).isEmpty() || proxy.isNull()) {
            append_handlers(QStringLiteral("\t"), ForwardedHeaders::Dropped, {});
        } else {
            // Only the proxy, which reaches a published instance over the overlay, knows the public host
            // and scheme; everyone else could make the application build its links to any address.
            lines.append(QStringLiteral("\t@from_proxy remote_ip ") + proxy.toString());
            lines.append(QStringLiteral("\thandle @from_proxy {"));
            append_handlers(QStringLiteral("\t\t"), ForwardedHeaders::FromProxy, proxy.toString());
            lines.append(QStringLiteral("\t}"));
            lines.append(QStringLiteral("\thandle {"));
            append_handlers(QStringLiteral("\t\t"), ForwardedHeaders::Dropped, {});
            lines.append(QStringLiteral("\t}"));
        }
        lines.append(QStringLiteral("}"));
        lines.append(QString());
    }
    return lines.join(u'\n');
}

// What the follow does, decided on the GUI thread; the background step reads only this.
struct LocalCaddyServer::FollowPlan {
    explicit FollowPlan(const AppLayout& app_layout) : layout(app_layout) {}

    enum class Action { Reload, Start, Stop };
    Action action = Action::Stop;
    // Stop: a Caddy of ours runs and is asked to end through its admin endpoint.
    bool running = false;
    // Reload and Start: what the Caddyfile is made of, written once the firewall step has passed. The
    // web roots are searched for denied folders there too, off the GUI thread.
    AppLayout layout;
    QList<Instance> instances;
    std::map<int, QStringList> active_upstreams;
    ToolRun validate;
    ToolRun stop;
    QString pid_file;
    QString caddy_exe;
};

// What the background step found.
struct LocalCaddyServer::FollowWork {
    std::optional<QString> failure;
    bool stop_asked = false;
};

namespace {

// What the Caddyfile takes from the disk for the active instances: the folders their web roots deny and
// the snippet files that exist.
struct SiteFiles {
    std::map<int, QStringList> denied_folders;
    std::map<int, QString> snippets;
};

SiteFiles find_site_files(const AppLayout& layout, const QList<Instance>& instances,
                          const std::map<int, QStringList>& active_upstreams) {
    SiteFiles files;
    for (const auto& [index, upstreams] : active_upstreams) {
        if (index < 0 || index >= instances.size()) {
            continue;
        }
        files.denied_folders[index] = find_denied_folders(resolve_app_path(layout, instances[index].webroot));
        const QString snippet = instance_caddy_snippet_path(layout, instances[index].name);
        if (QFileInfo(snippet).isFile()) {
            files.snippets[index] = snippet;
        }
    }
    return files;
}

// The file's bytes with the given snippets. Throws AppError like caddy_config_text.
QByteArray caddy_file_text(const AppLayout& layout, const QList<Instance>& instances,
                           const std::map<int, QStringList>& active_upstreams, const SiteFiles& files,
                           const std::map<int, QString>& snippets) {
    QString text = caddy_config_text(layout, instances, active_upstreams, files.denied_folders, snippets);
    text.replace(u'\n', QString::fromLatin1(LINE_END));
    return text.toUtf8();
}

void write_caddy_file(const QString& path, const QByteArray& text) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw AppError(QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(native(folder)));
    }
    write_file_atomically(path, text);
}

bool succeeded(const ToolResult& result) {
    return result.started && !result.timed_out && result.exit_code == 0;
}

void run_caddy_tool(ToolRunner& runner, const ToolRun& run, const QString& failure_heading) {
    const ToolResult result = runner.run(run);
    if (!succeeded(result)) {
        throw AppError(failure_heading + QStringLiteral("\n\n") +
                       tool_output(result, run.program, run.arguments.value(0), run.timeout_ms));
    }
}

const QString INVALID_CONFIG_HEADING = QStringLiteral("Lokale Caddy-Konfiguration ist ungültig.");

// The message for a Caddyfile that Caddy refused. With snippets, each is tried alone beside the generated
// sites in a file of its own, once those pass without any, so the message can name the instance whose
// snippet Caddy refuses; snippets that pass alone but not together leave Caddy's own message, which names
// their files.
QString validation_failure(const AppLayout& layout, const QList<Instance>& instances,
                           const std::map<int, QStringList>& active_upstreams, const SiteFiles& files,
                           ToolRunner& runner, const ToolResult& refusal) {
    const auto output = [](const ToolResult& result, const ToolRun& run) {
        return tool_output(result, run.program, run.arguments.value(0), run.timeout_ms);
    };
    const ToolRun validate = caddy_tool_run(layout, QStringLiteral("validate"), layout.CADDY_CONFIG_FILE);
    const QString general = INVALID_CONFIG_HEADING + QStringLiteral("\n\n") + output(refusal, validate);
    if (files.snippets.empty()) {
        return general;
    }
    const QString check_file = layout.CADDY_CONFIG_FILE + QStringLiteral("-check");
    const ToolRun check = caddy_tool_run(layout, QStringLiteral("validate"), check_file);
    const auto check_with = [&](const std::map<int, QString>& snippets) {
        write_caddy_file(check_file, caddy_file_text(layout, instances, active_upstreams, files, snippets));
        return runner.run(check);
    };
    QStringList refused;
    if (succeeded(check_with({}))) {
        for (const auto& [index, path] : files.snippets) {
            if (const ToolResult alone = check_with({{index, path}}); !succeeded(alone)) {
                refused.append(
                    QStringLiteral(
                        "Caddy lehnt die Caddy-Ergänzung der Instanz „%1“ ab (%2). Caddy übernimmt "
                        "die neue Konfiguration nicht; was bisher lief, läuft unverändert weiter."
                        "\n\n%3")
                        .arg(instances[index].name, native(path), output(alone, check)));
            }
        }
    }
    QFile::remove(check_file);
    return refused.isEmpty() ? general : refused.join(QStringLiteral("\n\n"));
}

// A Caddy that a crashed run of this manager left on the admin address (the process of the PID file runs
// our Caddy program) is stopped; true when the address is free afterwards.
bool stop_leftover_caddy(ToolRunner& runner, const QString& pid_file_path, const QString& caddy_exe,
                         const ToolRun& stop) {
    QFile pid_file(pid_file_path);
    if (!pid_file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool number = false;
    const qint64 pid = pid_file.readAll().trimmed().toLongLong(&number);
    pid_file.close();
    const QString program = number ? process_program_path(pid) : QString();
    const QString ours = QFileInfo(caddy_exe).canonicalFilePath();
    if (program.isEmpty() || ours.isEmpty() || QFileInfo(program).canonicalFilePath() != ours) {
        return false;
    }
    if (succeeded(runner.run(stop))) {
        for (int waited = 0; waited < LocalCaddyServer::STOP_WAIT_MS && !process_program_path(pid).isEmpty();
             waited += 50) {
            QThread::msleep(50);
        }
    }
    if (!process_program_path(pid).isEmpty()) {
        kill_process(pid);
    }
    QFile::remove(pid_file_path);
    return port_is_free(CADDY_ADMIN_HOST, CADDY_ADMIN_PORT);
}

}  // namespace

LocalCaddyServer::LocalCaddyServer(const AppLayout& layout, const QList<Instance>& instances,
                                   const PhpWorkerPool& pool, std::shared_ptr<CaddyFirewall> firewall,
                                   std::shared_ptr<ToolRunner> runner)
    : layout_(layout),
      instances_(instances),
      pool_(pool),
      firewall_(std::move(firewall)),
      runner_(std::move(runner)) {}

LocalCaddyServer::~LocalCaddyServer() {
    run_blocking(false);
}

QString LocalCaddyServer::log_path() const {
    return layout_.LOG_DIR + QStringLiteral("/caddy-local.log");
}

void LocalCaddyServer::generate_local_caddy_config() {
    const std::map<int, QStringList> active = active_fcgi_upstreams(pool_);
    const SiteFiles files = find_site_files(layout_, instances_, active);
    write_caddy_file(layout_.CADDY_CONFIG_FILE,
                     caddy_file_text(layout_, instances_, active, files, files.snippets));
}

ToolRun LocalCaddyServer::caddy_command(const QString& verb) const {
    return caddy_tool_run(layout_, verb, layout_.CADDY_CONFIG_FILE);
}

void LocalCaddyServer::validate_local_caddy_config() {
    run_caddy_tool(*runner_, caddy_command(QStringLiteral("validate")), INVALID_CONFIG_HEADING);
}

LocalCaddyServer::FollowPlan LocalCaddyServer::plan_follow(bool pools_wanted) {
    FollowPlan plan(layout_);
    plan.stop = caddy_command(QStringLiteral("stop"));
    // Through the admin endpoint: on Windows a console server hears no other request to end.
    plan.stop.timeout_ms = STOP_WAIT_MS;
    plan.pid_file = pid_file_path();
    plan.caddy_exe = layout_.CADDY_EXE;
    if (server_) {
        // Takes note of an exit the event loop has not delivered yet, so a dead Caddy is started, not
        // reloaded.
        server_->process()->waitForFinished(0);
    }
    plan.running = is_running();
    if (!pools_wanted) {
        plan.action = FollowPlan::Action::Stop;
        return plan;
    }
    if (!QFileInfo(layout_.CADDY_EXE).isFile()) {
        throw AppError(caddy_not_found_message(layout_));
    }
    plan.instances = instances_;
    plan.active_upstreams = active_fcgi_upstreams(pool_);
    plan.validate = caddy_command(QStringLiteral("validate"));
    plan.action = plan.running ? FollowPlan::Action::Reload : FollowPlan::Action::Start;
    return plan;
}

LocalCaddyServer::FollowWork LocalCaddyServer::run_follow_work(const FollowPlan& plan, ToolRunner& runner,
                                                               CaddyFirewall& firewall) {
    FollowWork work;
    try {
        if (plan.action == FollowPlan::Action::Stop) {
            work.stop_asked = plan.running && succeeded(runner.run(plan.stop));
            return work;
        }
        firewall.ensure_caddy_firewall_rule();
        const SiteFiles files = find_site_files(plan.layout, plan.instances, plan.active_upstreams);
        const QByteArray text =
            caddy_file_text(plan.layout, plan.instances, plan.active_upstreams, files, files.snippets);
        write_caddy_file(plan.layout.CADDY_CONFIG_FILE, text);
        const auto refused_file = [&](const ToolResult& validation) {
            return AppError(validation_failure(plan.layout, plan.instances, plan.active_upstreams, files,
                                               runner, validation));
        };
        if (plan.action == FollowPlan::Action::Reload) {
            // Caddy checks the file as it adapts it and keeps what it runs when it refuses; no tool runs.
            // Only a refusal with snippets is checked once more, so the message names whose snippet it is.
            try {
                load_caddy_config(text, TOOL_TIMEOUT_MS);
            } catch (const AppError&) {
                if (files.snippets.empty()) {
                    throw;
                }
                if (const ToolResult validation = runner.run(plan.validate); !succeeded(validation)) {
                    throw refused_file(validation);
                }
                throw;
            }
            return work;
        }
        if (const ToolResult validation = runner.run(plan.validate); !succeeded(validation)) {
            throw refused_file(validation);
        }
        // A second Caddy can open the same admin address without an error; both would then take each
        // other's reloads, and ours could rewrite a foreign server's sites. One left behind by an earlier
        // run of this manager is ended instead.
        if (!port_is_free(CADDY_ADMIN_HOST, CADDY_ADMIN_PORT) &&
            !stop_leftover_caddy(runner, plan.pid_file, plan.caddy_exe, plan.stop)) {
            throw AppError(
                QStringLiteral("Caddy konnte nicht gestartet werden: Die Verwaltungsadresse %1:%2 ist "
                               "bereits belegt, vermutlich von einem anderen Caddy (etwa einem "
                               "Systemdienst). Bitte diesen zuerst beenden.")
                    .arg(CADDY_ADMIN_HOST)
                    .arg(CADDY_ADMIN_PORT));
        }
    } catch (const AppError& error) {
        work.failure = error.message();
    }
    return work;
}

void LocalCaddyServer::apply_follow(const FollowPlan& plan, const FollowWork& work) {
    if (work.failure) {
        throw AppError(*work.failure);
    }
    switch (plan.action) {
        case FollowPlan::Action::Reload:
            return;
        case FollowPlan::Action::Start:
            start_caddy();
            return;
        case FollowPlan::Action::Stop:
            stop_caddy([asked = work.stop_asked] { return asked; });
            return;
    }
}

void LocalCaddyServer::run_blocking(bool pools_wanted) {
    ++follow_generation_;
    const FollowPlan plan = plan_follow(pools_wanted);
    apply_follow(plan, run_follow_work(plan, *runner_, *firewall_));
    if (plan.action == FollowPlan::Action::Start) {
        wait_until_ready(
            {caddy_config_loaded_question()}, [this] { return server_->process()->waitForFinished(0); },
            START_CHECK_MS);
        check_caddy_started();
    }
}

void LocalCaddyServer::ensure_local_caddy_running() {
    run_blocking(true);
}

void LocalCaddyServer::reload_or_stop_local_caddy() {
    run_blocking(!pool_.instance_workers().empty());
}

void LocalCaddyServer::follow_pools(FollowDone done) {
    const int generation = ++follow_generation_;
    std::shared_ptr<const FollowPlan> plan;
    try {
        plan = std::make_shared<const FollowPlan>(plan_follow(!pool_.instance_workers().empty()));
    } catch (const AppError& error) {
        done(error.message());
        return;
    }
    auto finish = [this, generation, plan, done](const FollowWork& work) {
        if (generation != follow_generation_) {
            return;
        }
        try {
            apply_follow(*plan, work);
        } catch (const AppError& error) {
            done(error.message());
            return;
        }
        if (plan->action != FollowPlan::Action::Start) {
            done(std::nullopt);
            return;
        }
        ReadinessWatch::start({caddy_config_loaded_question()}, {server_->process()}, START_CHECK_MS,
                              &follow_context_, [this, generation, done] {
                                  if (generation != follow_generation_) {
                                      return;
                                  }
                                  try {
                                      check_caddy_started();
                                  } catch (const AppError& error) {
                                      done(error.message());
                                      return;
                                  }
                                  done(std::nullopt);
                              });
    };
    try {
        run_in_background(
            QStringLiteral("VeltraneCaddy"), &follow_context_,
            [plan, runner = runner_, firewall = firewall_] {
                return run_follow_work(*plan, *runner, *firewall);
            },
            std::move(finish));
    } catch (const AppError& error) {
        done(error.message());
    }
}

void LocalCaddyServer::start_caddy() {
    server_.reset();
    caddy_log_open_ = false;
    for (const QString& dir : caddy_folders(layout_)) {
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
}

void LocalCaddyServer::check_caddy_started() {
    // Supervision may have forgotten a Caddy that ended meanwhile.
    if (!server_ || server_->process()->waitForFinished(0) || !server_->is_running()) {
        throw AppError(
            QStringLiteral("Caddy konnte nicht gestartet werden. Details: %1").arg(native(log_path())));
    }
}

void LocalCaddyServer::stop_caddy(const ServerProcess::EndRequest& end_request) {
    if (is_running()) {
        server_->stop(STOP_WAIT_MS, 0, end_request);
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

bool LocalCaddyServer::clear_exited_process() {
    if (server_ended()) {
        server_.reset();
        return true;
    }
    return false;
}
