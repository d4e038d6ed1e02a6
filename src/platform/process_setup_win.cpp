#include <windows.h>

#include "platform/process_setup.h"
#include "platform/process_setup_platform.h"
#include "platform/windows_child_job.h"

void prepare_child_start(QProcess& process, bool own_group) {
    // Servers here are killed, never signalled, so a group of their own would serve nothing.
    Q_UNUSED(own_group);
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}

void tie_to_manager_lifetime(const QProcess& process) {
    add_to_kill_on_close_job(static_cast<unsigned long>(process.processId()));
}
