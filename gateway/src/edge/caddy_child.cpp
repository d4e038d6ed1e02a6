/*
 * Runs one child process through fork and execve and follows it by pid_, where -1 means there is
 * no child to collect. running() polls without blocking; once the child has ended it collects the
 * status, fills the exit text and resets pid_. stop() is built on that polling, so after it pid_
 * is -1 again. start() overwrites pid_, so an earlier child must have been collected before the
 * next start.
 */
#include "edge/caddy_child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::string describe_status(int status) {
    if (WIFEXITED(status)) {
        return "mit Code " + std::to_string(WEXITSTATUS(status)) + " beendet";
    }
    if (WIFSIGNALED(status)) {
        return "durch Signal " + std::to_string(WTERMSIG(status)) + " beendet";
    }
    return "beendet";
}

}  // namespace

CaddyChild::~CaddyChild() {
    stop();
}

void CaddyChild::start(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment) {
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited variable that the caller also sets is dropped, so each name reaches the
        // child with one value: a given HOME replaces the inherited one.
        if (!environment.contains(text.substr(0, text.find('=')))) {
            environment_texts.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        environment_texts.push_back(name + "=" + value);
    }
    std::vector<char*> argv;
    for (std::string& text : argument_texts) {
        // argv and envp only point into the string vectors, which must not change from here until
        // execve.
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environment_texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("Caddy konnte nicht gestartet werden: " + std::string(std::strerror(errno)));
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl took effect, no death signal would ever come; the
        // changed parent id shows this.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // The gateway blocks SIGTERM and SIGINT for its sigwait; Caddy must receive them.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Only a failed fork throws. A failed execve ends the child with code 127, which running()
    // reports later.
    pid_ = pid;
    exit_text_.clear();
}

bool CaddyChild::running() {
    if (pid_ < 0) {
        return false;
    }
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == 0) {
        return true;
    }
    // When waitpid fails, status holds nothing about the child, so the text stays general.
    exit_text_ = ended == pid_ ? describe_status(status) : "beendet";
    // A collected pid may be reused by the system; forgetting it keeps stop() from signalling a
    // stranger.
    pid_ = -1;
    return false;
}

void CaddyChild::stop(std::chrono::milliseconds grace) {
    if (!running()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it also removes the zombie.
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            exit_text_ = describe_status(status);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
