#pragma once

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

#include "platform/port_owner.h"

// This test program as the system names the holder of a port it listens on.
inline PortOwner this_process() {
    return {QCoreApplication::applicationPid(),
            QFileInfo(QCoreApplication::applicationFilePath()).fileName()};
}

// What a start says when a server of this test holds its port.
inline QString port_taken_by_this_process(int port) {
    return QStringLiteral("Port %1 ist bereits belegt von %2 (PID %3).")
        .arg(QString::number(port), this_process().program, QString::number(this_process().pid));
}
