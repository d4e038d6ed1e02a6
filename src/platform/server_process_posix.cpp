#include <signal.h>
#include <unistd.h>

#include <functional>

#include "platform/server_process_platform.h"

void hand_standard_input(QProcess& process, int descriptor) {
    if (descriptor < 0) {
        return;
    }
    // Runs in the child after its channels are set up, so it replaces the null device.
    const std::function<void()> set_up = process.childProcessModifier();
    process.setChildProcessModifier([set_up, descriptor] {
        if (set_up) {
            set_up();
        }
        ::dup2(descriptor, STDIN_FILENO);
    });
}

namespace {

void signal_group(qint64 pid, int unix_signal) {
    if (pid > 0) {
        ::kill(static_cast<pid_t>(-pid), unix_signal);
    }
}

}  // namespace

bool ask_group_to_end(qint64 pid) {
    signal_group(pid, SIGTERM);
    return true;
}

void kill_group(qint64 pid) {
    signal_group(pid, SIGKILL);
}
