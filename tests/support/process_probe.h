#pragma once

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
