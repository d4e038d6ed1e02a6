#include "platform/process_identity.h"

#include <QFile>
#include <QThread>

#ifdef Q_OS_WIN
#include "platform/windows_process_info.h"
#else
#include <signal.h>
#endif

QString process_program_path(qint64 pid) {
    if (pid <= 0) {
        return {};
    }
#ifdef Q_OS_WIN
    return QString::fromStdWString(process_image_path(static_cast<unsigned long>(pid)));
#else
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
#endif
}

bool kill_process(qint64 pid) {
    if (pid <= 0) {
        return false;
    }
#ifdef Q_OS_WIN
    return terminate_process(static_cast<unsigned long>(pid));
#else
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        return false;
    }
    for (int i = 0; i < 40 && !process_program_path(pid).isEmpty(); ++i) {
        QThread::msleep(50);
    }
    return process_program_path(pid).isEmpty();
#endif
}
