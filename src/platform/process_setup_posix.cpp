#include <signal.h>
#include <unistd.h>

#include "platform/process_setup.h"
#include "platform/process_setup_platform.h"

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

void prepare_child_start(QProcess& process, bool own_group) {
    const pid_t manager = ::getpid();
    process.setChildProcessModifier([own_group, manager] {
        if (own_group) {
            ::setpgid(0, 0);
        }
#ifdef Q_OS_LINUX
        // Servers end cleanly on SIGTERM. A manager that died before this line is no longer the parent.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != manager) {
            ::_exit(127);
        }
#else
        Q_UNUSED(manager);
#endif
    });
}

void tie_to_manager_lifetime(const QProcess& process) {
    // The child was tied to the manager before its program ran.
    Q_UNUSED(process);
}
