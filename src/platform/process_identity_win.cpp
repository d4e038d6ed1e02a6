/*
 * Adapts the Windows process helpers to the shared interface, converting between qint64 pids and
 * the unsigned long they take.
 */
#include "platform/process_identity_platform.h"
#include "platform/windows_process_info.h"

QString program_path_of(qint64 pid) {
    return QString::fromStdWString(process_image_path(static_cast<unsigned long>(pid)));
}

bool end_process_now(qint64 pid) {
    return terminate_process(static_cast<unsigned long>(pid));
}

// A process whose image path comes back empty counts as not running.
bool is_running(qint64 pid) {
    return !program_path_of(pid).isEmpty();
}

QList<qint64> children_of(qint64 pid) {
    QList<qint64> children;
    for (unsigned long child : child_process_list(static_cast<unsigned long>(pid))) {
        children.append(static_cast<qint64>(child));
    }
    return children;
}
