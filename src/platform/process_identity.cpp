/*
 * Answers for pids of 0 and below without asking the system's side, where POSIX kill would take
 * them for process groups.
 */
#include "platform/process_identity.h"

#include "platform/process_identity_platform.h"

QString process_program_path(qint64 pid) {
    return pid > 0 ? program_path_of(pid) : QString();
}

bool kill_process(qint64 pid) {
    return pid > 0 && end_process_now(pid);
}

bool process_is_running(qint64 pid) {
    return pid > 0 && is_running(pid);
}

QList<qint64> child_process_ids(qint64 pid) {
    return pid > 0 ? children_of(pid) : QList<qint64>();
}
