#include <signal.h>

#include <QFile>
#include <QThread>

#include "platform/process_identity_platform.h"

QString program_path_of(qint64 pid) {
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

bool end_process_now(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        return false;
    }
    for (int i = 0; i < 40 && !program_path_of(pid).isEmpty(); ++i) {
        QThread::msleep(50);
    }
    return program_path_of(pid).isEmpty();
}
