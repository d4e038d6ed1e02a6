/*
 * Describes the running test program as a port's owner and builds the German message expected when
 * it holds a port, leaving out name and PID where the system cannot supply them.
 */
#include "support/this_process.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

PortOwner this_process() {
    return {QCoreApplication::applicationPid(),
            QFileInfo(QCoreApplication::applicationFilePath()).fileName()};
}

bool system_names_port_owners() {
#ifdef Q_OS_WIN
    // wine tells itself by an export of its ntdll.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Without the wine export this is real Windows, whose tables name the owner.
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
#else
    return true;
#endif
}

QString port_taken_by_this_process(int port) {
    if (!system_names_port_owners()) {
        return QStringLiteral("Port %1 scheint bereits belegt zu sein.").arg(port);
    }
    return QStringLiteral("Port %1 ist bereits belegt von %2 (PID %3).")
        .arg(QString::number(port), this_process().program, QString::number(this_process().pid));
}
