#pragma once

#include <QMap>
#include <QProcess>
#include <QString>

// Shared child-process set-up: extra environment, no console window on Windows, and on Unix a process
// group of its own, so that stopping a server also ends the children it forked.
void prepare_child_process(QProcess& process, const QMap<QString, QString>& environment, bool own_group);
