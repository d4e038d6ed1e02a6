#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// The gateway's own Caddy process. It shares the gateway's standard error (the journal) and is sent
// SIGTERM by the kernel when the thread that started it ends, so a gateway killed with -9 leaves no
// Caddy behind that would hold the ports. One owner; not thread-safe.
class CaddyChild {
  public:
    CaddyChild() = default;
    ~CaddyChild();
    CaddyChild(const CaddyChild&) = delete;
    CaddyChild& operator=(const CaddyChild&) = delete;

    // Starts the program; throws std::runtime_error in German when it cannot be started.
    void start(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment);
    // Whether it still runs; collects its end once it has ended, with the exit status for exit_text().
    bool running();
    // "mit Code 1 beendet" or "durch Signal 9 beendet" for the last process that ended.
    const std::string& exit_text() const { return exit_text_; }
    // SIGTERM, then SIGKILL after the grace time.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  private:
    pid_t pid_ = -1;
    std::string exit_text_;
};
