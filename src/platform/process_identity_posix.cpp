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

bool is_running(qint64 pid) {
#ifdef Q_OS_LINUX
    // "pid (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
    // An ended process is Z (zombie) until it is collected, X while it is.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype name_end = line.lastIndexOf(')');
    return name_end >= 0 && name_end + 2 < line.size() && line[name_end + 2] != 'Z' &&
           line[name_end + 2] != 'X';
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

QList<qint64> children_of(qint64 pid) {
    QList<qint64> children;
#ifdef Q_OS_LINUX
    // The main thread's list holds what a single-threaded server forks.
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!list.open(QIODevice::ReadOnly)) {
        return children;
    }
    for (const QByteArray& field : list.readAll().split(' ')) {
        const qint64 child = field.trimmed().toLongLong();
        if (child > 0 && is_running(child)) {
            children.append(child);
        }
    }
#else
    Q_UNUSED(pid);
#endif
    return children;
}
