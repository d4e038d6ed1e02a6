#include "platform/process_setup.h"

#include <QProcessEnvironment>

#ifdef Q_OS_WIN
#include <windows.h>

#include "platform/windows_child_job.h"
#else
#include <signal.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

void prepare_child_process(QProcess& process, const QMap<QString, QString>& environment, bool own_group) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(env);
#ifdef Q_OS_WIN
    Q_UNUSED(own_group);
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#else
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
#endif
}

void tie_to_manager_lifetime(const QProcess& process) {
#ifdef Q_OS_WIN
    add_to_kill_on_close_job(static_cast<unsigned long>(process.processId()));
#else
    Q_UNUSED(process);
#endif
}
