#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>

#ifndef Q_OS_WIN
#include <signal.h>
#endif

// Whether a process with this id still exists (always false on Windows, where the tests do not look).
inline bool process_exists(qint64 pid) {
#ifdef Q_OS_WIN
    Q_UNUSED(pid);
    return false;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

// Whether a process with this id runs: a zombie that whoever adopted it has not collected yet counts as
// ended (Linux; elsewhere as process_exists).
inline bool process_alive(qint64 pid) {
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    const qsizetype after_name = text.lastIndexOf(')');
    return after_name >= 0 && text.mid(after_name + 2, 1) != "Z";
#else
    return process_exists(pid);
#endif
}
