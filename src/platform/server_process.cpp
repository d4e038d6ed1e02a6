/*
 * Starts a server child whose output goes straight into its log file, and ends it in two stages, a
 * request and then a kill. start() hands out the object only once the program runs. stop() and
 * stop_together() both lead to stop_all(), which uses ask_to_end() and kill_now() for each server
 * and does the waiting itself. The group calls work on pid_, which stays set after the server has
 * ended.
 */
#include "platform/server_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/app_error.h"
#include "platform/process_setup.h"
#include "platform/server_process_platform.h"
#include "platform/timestamps.h"

void append_to_log(const QString& log_path, const QString& text) {
    QDir().mkpath(QFileInfo(log_path).absolutePath());
    QFile file(log_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(log_path), file.errorString()));
    }
    QString platform_text = text;
    // Callers pass bare "\n"; a text that already held CR LF would get CR CR LF on Windows.
    platform_text.replace(u'\n', QString::fromLatin1(LINE_END));
    const QByteArray bytes = platform_text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(log_path), file.errorString()));
    }
}

std::unique_ptr<ServerProcess> ServerProcess::start(const ServerLaunch& launch) {
    // Written before the child exists, so the marker precedes its output and a log that cannot be
    // opened stops the start.
    append_to_log(launch.log_path, launch.start_marker);

    std::unique_ptr<ServerProcess> server(new ServerProcess());
    server->log_path_ = launch.log_path;
    server->process_ = std::make_unique<QProcess>();
    QProcess& process = *server->process_;
    prepare_child_process(process, launch.environment, true);
    if (!launch.working_dir.isEmpty()) {
        process.setWorkingDirectory(launch.working_dir);
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Append keeps the marker just written; truncating would drop it and all earlier runs.
    process.setStandardOutputFile(launch.log_path, QIODevice::Append);
    process.setStandardInputFile(QProcess::nullDevice());
    // Must follow the null device, which stays the input when the descriptor is -1.
    hand_standard_input(process, launch.standard_input_descriptor);
    process.start(launch.program, launch.arguments);
    // On failure pid_ is still 0 when the object is destroyed, so signal_group() sends nothing.
    if (!process.waitForStarted(10000)) {
        throw AppError(QStringLiteral("%1 konnte nicht gestartet werden: %2")
                           .arg(QDir::toNativeSeparators(launch.program), process.errorString()));
    }
    // Stored because QProcess reports 0 once the child has ended.
    server->pid_ = process.processId();
    tie_to_manager_lifetime(process);
    return server;
}

ServerProcess::~ServerProcess() {
    if (is_running()) {
        // No grace period here: the kill follows the request directly, then up to two seconds are
        // spent waiting for the end.
        stop(0, 2000);
    }
}

bool ServerProcess::is_running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

int ServerProcess::exit_code() const {
    // -1 covers no process, one still running and, below, a crash.
    if (!process_ || process_->state() != QProcess::NotRunning) {
        return -1;
    }
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

bool ServerProcess::request_end(const EndRequest& end_request) {
    // An empty function or a refused request falls through to the group signal.
    if (end_request && end_request()) {
        return true;
    }
    return ask_group_to_end(pid_);
}

bool ServerProcess::ask_to_end(const EndRequest& end_request) {
    if (request_end(end_request)) {
        return true;
    }
    kill_now();
    return false;
}

void ServerProcess::kill_now() {
    kill_group(pid_);
    // Ends the server itself where kill_group() does nothing.
    process_->kill();
}

void ServerProcess::stop(int terminate_wait_ms, int kill_wait_ms, const EndRequest& end_request) {
    stop_all({this}, terminate_wait_ms, kill_wait_ms, end_request);
}

void ServerProcess::stop_together(const std::vector<ServerProcess*>& servers, int terminate_wait_ms,
                                  int kill_wait_ms) {
    stop_all(servers, terminate_wait_ms, kill_wait_ms, {});
}

void ServerProcess::stop_all(const std::vector<ServerProcess*>& servers, int terminate_wait_ms,
                             int kill_wait_ms, const EndRequest& end_request) {
    std::vector<ServerProcess*> asked;
    std::vector<ServerProcess*> killed;
    for (ServerProcess* server : servers) {
        if (server == nullptr || !server->is_running()) {
            continue;
        }
        (server->ask_to_end(end_request) ? asked : killed).push_back(server);
    }
    // One deadline for all: with 5000 ms, if the first server takes 3000, the second has 2000
    // left.
    const QDeadlineTimer end_deadline(terminate_wait_ms);
    for (ServerProcess* server : asked) {
        if (!server->process_->waitForFinished(static_cast<int>(end_deadline.remainingTime()))) {
            server->kill_now();
            killed.push_back(server);
        }
    }
    if (kill_wait_ms > 0) {
        const QDeadlineTimer kill_deadline(kill_wait_ms);
        for (ServerProcess* server : killed) {
            server->process_->waitForFinished(static_cast<int>(kill_deadline.remainingTime()));
        }
    }
    // Children that outlived their leader (forked workers) must not keep ports.
    for (ServerProcess* server : servers) {
        // Includes servers skipped above because they had already ended.
        if (server != nullptr) {
            kill_group(server->pid_);
        }
    }
}
