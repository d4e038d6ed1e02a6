#pragma once

#include <QList>
#include <QString>

// The servers the manager starts, as /proc names them, found among every process this process can see
// (the soak runs in a PID namespace of its own, so those are the soak's).
struct ServerProcessInfo {
    qint64 pid = 0;
    qint64 parent = 0;
    QString name;
};

QList<ServerProcessInfo> living_servers();

// Servers whose chain of parents does not lead to this process: a server the manager lost track of,
// adopted by the namespace's first process.
QList<ServerProcessInfo> orphaned_servers();

QString describe(const QList<ServerProcessInfo>& servers);
