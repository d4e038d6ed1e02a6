#include "platform/process_identity_platform.h"
#include "platform/windows_process_info.h"

QString program_path_of(qint64 pid) {
    return QString::fromStdWString(process_image_path(static_cast<unsigned long>(pid)));
}

bool end_process_now(qint64 pid) {
    return terminate_process(static_cast<unsigned long>(pid));
}
