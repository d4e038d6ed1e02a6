#include "instances/instance_control.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "instances/instance_table.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "instances/safe_name.h"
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
                                 PhpWorkerPool& pool, LocalCaddyServer& caddy, InstanceTable& table,
                                 UserInterface& ui, TimerScheduler& scheduler, UrlOpener& url_opener,
                                 PortProbe port_probe)
    : layout_(layout),
      instances_(instances),
      pool_(pool),
      caddy_(caddy),
      table_(table),
      ui_(ui),
      scheduler_(scheduler),
      url_opener_(url_opener),
      port_probe_(std::move(port_probe)) {}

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
    bool port_free = false;
    try {
        port_free = port_probe_(instance_local_host(inst.host), inst.port);
    } catch (const AppError& error) {
        // A host without an IPv4 address cannot be probed; nothing has been started yet.
        ui_.show_error(QStringLiteral("Start fehlgeschlagen"), error.message());
        return false;
    }
    if (!port_free) {
        ui_.show_error(QStringLiteral("Port belegt"),
                       QStringLiteral("Port %1 scheint bereits belegt zu sein.").arg(inst.port));
        return false;
    }
    return true;
}

void InstanceControl::launch(int index, const Instance& inst) {
    pool_._start_php_cgi_workers(index, inst);
    caddy_.ensure_local_caddy_running();
    processes_[index] = pool_.instance_workers().at(index).front().get();
    ui_.set_status(
        QStringLiteral("%1 läuft mit %2 PHP-Workern.").arg(inst.name, QString::number(PHP_FCGI_WORKERS)));
    scheduler_.single_shot(REFRESH_AFTER_START_MS, QStringLiteral("refresh_table"), &timer_context_,
                           [this] { table_.refresh_table(); });
}

void InstanceControl::start_instance(int index) {
    if (index < 0 || index >= int(instances_.size())) {
        return;
    }
    const Instance inst = instances_[index];
    if (is_running(index)) {
        ui_.set_status(QStringLiteral("%1 läuft bereits.").arg(inst.name));
        return;
    }
    if (!passes_start_checks(inst)) {
        return;
    }
    ui_.set_status(QStringLiteral("%1: FastCGI-Worker werden gestartet...").arg(inst.name));
    try {
        launch(index, inst);
    } catch (const AppError& error) {
        pool_._stop_php_cgi_workers(index);
        processes_.erase(index);
        try {
            caddy_.reload_or_stop_local_caddy();
        } catch (const AppError&) {
            // The start has failed already; that failure is the one the user needs to see.
        }
        ui_.show_error(QStringLiteral("Start fehlgeschlagen"), error.message());
    }
}

void InstanceControl::stop_instance(int index) {
    if (index < 0 || index >= int(instances_.size())) {
        return;
    }
    const QString name = instances_[index].name;
    if (!is_running(index)) {
        ui_.set_status(QStringLiteral("%1 ist bereits gestoppt.").arg(name));
        const bool had_pool = pool_.has_pool(index);
        pool_.forget_pool(index);
        processes_.erase(index);
        // A pool whose workers were all given up may still have its site in Caddy.
        if (had_pool) {
            update_caddy_after_stop();
        }
        table_.refresh_table();
        return;
    }
    pool_._stop_php_cgi_workers(index);
    processes_.erase(index);
    update_caddy_after_stop();
    ui_.set_status(QStringLiteral("%1 wurde gestoppt.").arg(name));
    table_.refresh_table();
}

void InstanceControl::update_caddy_after_stop() {
    try {
        caddy_.reload_or_stop_local_caddy();
    } catch (const AppError& error) {
        ui_.show_warning(
            QStringLiteral("Caddy"),
            QStringLiteral("Instanz wurde gestoppt, aber Caddy konnte nicht aktualisiert werden.\n\n%1")
                .arg(error.message()));
    }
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
    scheduler_.single_shot(RESTART_DELAY_MS, QStringLiteral("restart_instance"), &timer_context_,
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

void InstanceControl::supervise_pools(bool& changed) {
    // Workers that exited and were started again by the pool count as alive; only those it gave up on
    // are dropped here.
    bool pool_dropped = false;
    for (int index : pool_.drop_exited_workers()) {
        if (WorkerProcess* first = pool_.first_running_worker(index)) {
            processes_[index] = first;
        } else {
            processes_.erase(index);
            pool_dropped = true;
        }
        changed = true;
    }
    // Caddy would go on listening on a dropped instance's address, so its next start would find the
    // port taken.
    if (pool_dropped) {
        caddy_.reload_or_stop_local_caddy();
    }
}

void InstanceControl::poll_processes() {
    bool changed = false;
    run_guarded(QStringLiteral("poll_processes pools"), [&] { supervise_pools(changed); });
    run_guarded(QStringLiteral("poll_processes caddy"),
                [&] { changed = caddy_.clear_exited_process() || changed; });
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

QList<int> InstanceControl::started_instances() const {
    QList<int> started;
    for (const auto& [index, workers] : pool_.instance_workers()) {
        started.append(index);
    }
    return started;
}

void InstanceControl::reload_or_stop_local_caddy() {
    caddy_.reload_or_stop_local_caddy();
}

void InstanceControl::remove_instance_index(int index) {
    pool_.remove_instance_index(index);
    std::map<int, WorkerProcess*> shifted;
    for (const auto& [key, worker] : processes_) {
        if (key != index) {
            shifted[key > index ? key - 1 : key] = worker;
        }
    }
    processes_ = std::move(shifted);
}
