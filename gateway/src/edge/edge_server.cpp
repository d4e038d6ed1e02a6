/*
 * Keeps a Caddy process in step with the stored routes. The constructor installs a first Caddyfile
 * and then starts the thread, whose passes through follow_once() render the wanted text, compare
 * it with the served and the refused one, and reload Caddy only on a difference, or start it when
 * none runs. New text goes live only through install(), which has Caddy validate a candidate
 * first. mutex_ guards just stopping_; the remaining follower state belongs to the thread, so slow
 * Caddy commands run without the lock.
 */
#include "edge/edge_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QSaveFile>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "platform/tool_runner.h"

namespace {

// Spaces out the starts, so a Caddy that ends at once is not started again on every pass.
constexpr std::chrono::seconds RESTART_PAUSE{1};

std::map<std::string, std::string> caddy_environment(const std::string& dir) {
    // Caddy writes its autosave and step files below these; they belong in the gateway's state folder.
    return {{"HOME", dir + "/home"}, {"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_DATA_HOME", dir + "/data"}};
}

void write_file(const std::string& path, const std::string& text) {
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves the earlier file intact.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit()) {
        throw std::runtime_error("Die Caddy-Konfiguration " + path +
                                 " konnte nicht geschrieben werden: " + file.errorString().toStdString());
    }
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

EdgeServer::EdgeServer(const GatewayConfig& config, GatewayStore& store, std::unique_ptr<ToolRunner> runner,
                       Clock now)
    : config_(config),
      store_(store),
      runner_(std::move(runner)),
      now_(std::move(now)),
      dir_(config.hub.state_dir + "/caddy"),
      site_{config.public_domain, config.edge, dir_ + "/admin.sock", dir_ + "/data"},
      ask_(store, config.public_domain, config.edge.ask_port) {
    if (::access(config_.edge.caddy_program.c_str(), X_OK) != 0) {
        throw std::runtime_error("Caddy wurde nicht gefunden: " + config_.edge.caddy_program +
                                 " ist kein ausführbares Programm (gateway.ini [edge] caddy; unter Debian: "
                                 "apt-get install caddy).");
    }
    std::error_code ignored;
    std::filesystem::create_directories(dir_, ignored);
    // Also stands in for the ignored error above: chmod fails when the folder does not exist. Mode
    // 0700 keeps other users away from the admin socket and the keys in the storage.
    if (::chmod(dir_.c_str(), 0700) != 0) {
        throw std::runtime_error("Der Ordner " + dir_ + " für Caddy konnte nicht angelegt werden.");
    }
    // Done before the thread exists, so a bad configuration reaches the caller as an exception;
    // later problems are only logged.
    const std::string problem = install(wanted_text());
    if (!problem.empty()) {
        throw std::runtime_error(problem);
    }
    follower_ = std::thread([this] { follow(); });
}

EdgeServer::~EdgeServer() {
    {
        // Set under the mutex, so follow() cannot miss the change between checking the flag and
        // going to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    if (follower_.joinable()) {
        follower_.join();
    }
}

void EdgeServer::follow() {
    std::unique_lock lock(mutex_);
    do {
        // Released for the pass, so the destructor can set the flag meanwhile; its join still
        // waits for the pass to finish.
        lock.unlock();
        try {
            follow_once();
        } catch (const std::exception& failure) {
            report(failure.what());
        }
        lock.lock();
    } while (!stop_signal_.wait_for(lock, FOLLOW_INTERVAL, [this] { return stopping_; }));
    lock.unlock();
    // Caddy was started on this thread, which is the one it must not outlive.
    caddy_.stop();
}

void EdgeServer::follow_once() {
    const std::string wanted = wanted_text();
    if (!caddy_.running()) {
        // served_ is empty before the first start, so that one is not announced as a restart.
        // Clearing it logs an end once, even if the pause below takes several passes.
        if (!served_.empty()) {
            std::cerr << "veltrane-gateway: Caddy wurde " << caddy_.exit_text()
                      << " und wird mit den gespeicherten Routen neu gestartet" << std::endl;
            served_.clear();
        }
        if (std::chrono::steady_clock::now() < next_start_) {
            return;
        }
        // Set before the attempt, so an install or start that throws also waits out the pause.
        next_start_ = std::chrono::steady_clock::now() + RESTART_PAUSE;
        const std::string problem = install(wanted);
        if (problem.empty()) {
            served_ = wanted;
        } else {
            // The last good file still serves every route it has; the refused change waits for the next.
            report(problem);
            refused_ = wanted;
            // Caddy is about to start with the file on disk, not with the wanted text. If the
            // store returns to exactly that text, no reload is needed.
            served_ = read_file(caddyfile_path());
        }
        start_caddy();
        return;
    }
    if (wanted == served_ || wanted == refused_) {
        return;
    }
    std::string problem = install(wanted);
    if (problem.empty()) {
        // A failed reload changes neither served_ nor refused_, so the next pass tries the same
        // text again, unlike a text that failed validation.
        problem = run_caddy({"reload", "--config", caddyfile_path()}, "Neuladen");
    } else {
        refused_ = wanted;
    }
    if (!problem.empty()) {
        report(problem);
        return;
    }
    served_ = wanted;
    // Forgets the last problem, so the same one is logged again if it comes back after a success.
    report("");
}

std::string EdgeServer::wanted_text() {
    // The clock is an input too: an agent that falls silent changes the text, and so causes a
    // reload, without any change to its route.
    return edge_caddyfile(
        site_, edge_routes(store_.routes(), store_.agents(), now_(), config_.heartbeat_interval_s));
}

std::string EdgeServer::install(const std::string& text) {
    // A refused file never becomes the live one, so a restart of Caddy still finds the last good one.
    const std::string candidate = dir_ + "/Caddyfile.neu";
    write_file(candidate, text);
    const std::string problem = run_caddy({"validate", "--config", candidate}, "Prüfung");
    if (!problem.empty()) {
        return problem;
    }
    // Both paths lie in the same folder, so the rename replaces the live file in one step and
    // Caddy never reads a half-written one.
    std::filesystem::rename(candidate, caddyfile_path());
    return "";
}

std::string EdgeServer::run_caddy(std::vector<std::string> arguments, const std::string& what) {
    arguments.insert(arguments.end(), {"--adapter", "caddyfile"});
    ToolRun run;
    run.program = QString::fromStdString(config_.edge.caddy_program);
    for (const std::string& argument : arguments) {
        run.arguments << QString::fromStdString(argument);
    }
    run.working_dir = QString::fromStdString(dir_);
    for (const auto& [name, value] : caddy_environment(dir_)) {
        run.environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    // Limits how long a hanging command holds up the thread, and with it the join in the
    // destructor.
    run.timeout_ms = 20000;
    const ToolResult result = runner_->run(run);
    if (!result.started || result.timed_out) {
        return "Caddy (" + what + ") fehlgeschlagen: " + describe_run_failure(run, result).toStdString();
    }
    if (result.exit_code != 0) {
        // Standard error is put last, so its final line becomes the verdict whenever it has any
        // text; standard output counts only otherwise.
        const QString output =
            (result.standard_output + QStringLiteral("\n") + result.standard_error).trimmed();
        // Caddy's own log lines come first; its verdict is the last line.
        const QString verdict = output.isEmpty() ? QStringLiteral("Unbekannter Fehler")
                                                 : output.split(u'\n').constLast().trimmed();
        return "Caddy (" + what + ") fehlgeschlagen: " + verdict.toStdString();
    }
    return "";
}

void EdgeServer::start_caddy() {
    // A socket left by a Caddy that was killed would block the new one's admin endpoint.
    std::error_code ignored;
    std::filesystem::remove(site_.admin_socket, ignored);
    caddy_.start(config_.edge.caddy_program, {"run", "--config", caddyfile_path(), "--adapter", "caddyfile"},
                 caddy_environment(dir_));
    std::cerr << "veltrane-gateway: Caddy gestartet (https an Port " << config_.edge.https_port
              << ", Konfiguration " << caddyfile_path() << ")" << std::endl;
}

void EdgeServer::report(const std::string& problem) {
    // A problem that recurs on every pass would otherwise fill the journal with four lines a
    // second.
    if (problem == last_problem_) {
        return;
    }
    last_problem_ = problem;
    if (!problem.empty()) {
        std::cerr << "veltrane-gateway: " << problem << std::endl;
    }
}
