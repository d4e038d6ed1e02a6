#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// How a long-running server is started: its output (both channels) is appended to log_path after the
// manager has written start_marker there.
struct ServerLaunch {
    QString program;
    QStringList arguments;
    QString working_dir;
    QMap<QString, QString> environment;
    QString log_path;
    QString start_marker;  // written as is, e.g. "\n--- Caddy Start 2026-01-01 12:00:00 ---\n"
    // Unix: a descriptor the child gets as its standard input (e.g. a listening socket); -1: none.
    int standard_input_descriptor = -1;
};

// A started server child process. On Unix it leads its own process group, so stopping it also ends the
// children it forked.
class ServerProcess {
public:
    // Writes the marker and starts the program. Throws AppError with the system's message when the log
    // cannot be opened or the program cannot be started.
    static std::unique_ptr<ServerProcess> start(const ServerLaunch& launch);

    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool is_running() const;
    qint64 pid() const { return pid_; }
    int exit_code() const;
    const QString& log_path() const { return log_path_; }
    QProcess* process() { return process_.get(); }

    // Asks the server to end and waits terminate_wait_ms; if it still runs, kills it and waits
    // kill_wait_ms (0: no wait). Never fails.
    void stop(int terminate_wait_ms, int kill_wait_ms);

private:
    ServerProcess() = default;
    void signal_group(int unix_signal);

    std::unique_ptr<QProcess> process_;
    qint64 pid_ = 0;
    QString log_path_;
};

// Appends text to a log file, creating it and its folder. Throws AppError with the system's message.
void append_to_log(const QString& log_path, const QString& text);
