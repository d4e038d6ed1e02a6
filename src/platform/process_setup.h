#pragma once

#include <QMap>
#include <QProcess>
#include <QString>

// Shared child-process set-up: extra environment, no console window on Windows, and on Unix a process
// group of its own, so that stopping a server also ends the children it forked. On Linux the child is
// also sent SIGTERM when the manager dies, so a crashed manager leaves no server holding its ports.
void prepare_child_process(QProcess& process, const QMap<QString, QString>& environment, bool own_group);

// After the start: on Windows the child joins the manager's kill-on-close job, which ends it when the
// manager's process ends, however it ends. Elsewhere prepare_child_process has done this already.
void tie_to_manager_lifetime(const QProcess& process);
