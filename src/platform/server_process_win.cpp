#include "platform/server_process_platform.h"

void hand_standard_input(QProcess& process, int descriptor) {
    Q_UNUSED(process);
    Q_UNUSED(descriptor);
}

bool ask_group_to_end(qint64 pid) {
    // terminate() posts a close message, which a console server started without a window never reads.
    Q_UNUSED(pid);
    return false;
}

void kill_group(qint64 pid) {
    // No group to end: the server itself is killed.
    Q_UNUSED(pid);
}
