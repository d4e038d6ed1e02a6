/*
 * Sets up what a tool's child keeps from the manager: open descriptors and, on Linux, a signal
 * when the calling thread ends. Console output is decoded as UTF-8.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "platform/tool_runner_platform.h"

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

// Runs in the child between fork and exec, so only async-signal-safe calls.
void prepare_inheritance(QProcess& process, const ToolRun& request) {
    if (request.inherited_descriptors.isEmpty() && !request.ends_with_caller) {
        return;
    }
    // Copied before the fork and captured by value, so the child only reads finished memory and
    // allocates nothing.
    const std::vector<int> descriptors(request.inherited_descriptors.cbegin(),
                                       request.inherited_descriptors.cend());
    const bool ends_with_caller = request.ends_with_caller;
    // Taken in the parent; once that is gone the child is adopted, and its getppid() no longer
    // matches.
    const pid_t caller = ::getpid();
    process.setChildProcessModifier([descriptors, ends_with_caller, caller] {
        for (const int fd : descriptors) {
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
        }
#ifdef Q_OS_LINUX
        if (ends_with_caller) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The caller may have ended before the request took effect.
            if (::getppid() != caller) {
                ::_exit(127);
            }
        }
#else
        Q_UNUSED(ends_with_caller);
        Q_UNUSED(caller);
#endif
    });
}

QString decode_console_output(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}
