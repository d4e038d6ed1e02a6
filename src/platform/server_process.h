#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// How a long-running server is started: its output (both channels) is appended to log_path after the
// manager has written start_marker there.
struct ServerLaunch {
    QString program;
    QStringList arguments;
    QString working_dir;
    QMap<QString, QString> environment;
    QString log_path;
    // e.g. "\n--- Caddy Start 2026-01-01 12:00:00 ---\n"; each "\n" is written as the platform's line end
    QString start_marker;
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

    // A server's own way to be asked to end (an admin command, a shutdown event); false when the request
    // could not be made.
    using EndRequest = std::function<bool()>;

    // Asks the server to end and waits terminate_wait_ms; if it still runs, kills it and waits
    // kill_wait_ms (0: no wait). Without an end request Unix sends SIGTERM to the group; Windows has no
    // request a console server without a window hears, so it is killed at once. Never fails.
    void stop(int terminate_wait_ms, int kill_wait_ms, const EndRequest& end_request = {});

    // Stops the servers as stop() does, all at once: they are asked together and share the waits, so
    // stopping several takes no longer than stopping one. Null entries are skipped.
    static void stop_together(const std::vector<ServerProcess*>& servers, int terminate_wait_ms,
                              int kill_wait_ms);

    // The steps of stop() for a caller that follows the end through process()'s finished signal instead
    // of waiting. ask_to_end asks the server as stop() does, or kills it at once where it hears no request
    // (false then). kill_now kills it and whatever is left of its group without waiting; after the end
    // it also takes the children that outlived their leader.
    bool ask_to_end(const EndRequest& end_request = {});
    void kill_now();

  private:
    ServerProcess() = default;
    static void stop_all(const std::vector<ServerProcess*>& servers, int terminate_wait_ms, int kill_wait_ms,
                         const EndRequest& end_request);
    bool request_end(const EndRequest& end_request);

    std::unique_ptr<QProcess> process_;
    qint64 pid_ = 0;
    QString log_path_;
};

// Appends text to a log file, creating it and its folder; every "\n" is written as the platform's line end
// (CR LF on Windows). Throws AppError with the system's message.
void append_to_log(const QString& log_path, const QString& text);
