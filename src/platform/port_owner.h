#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// A process that listens on a TCP port.
struct PortOwner {
    qint64 pid = 0;
    // The program's file name ("nginx", "php-cgi.exe"); empty when only the process id is known.
    QString program;

    bool operator==(const PortOwner&) const = default;
};

// The process whose listener takes a connection to address and port: one bound to address itself, else
// one bound to every address of its family, else a dual-stack one on "::". Nothing when no listener is
// found or the system does not say whose it is (on Linux, another account's processes).
std::optional<PortOwner> find_port_owner(const QHostAddress& address, quint16 port);
