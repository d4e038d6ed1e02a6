#pragma once

#include <QHostAddress>
#include <QList>
#include <optional>

#include "platform/port_owner.h"

// A listening TCP socket as the system lists it: its local address and what leads to its process (the
// socket's inode on Linux, the process id on Windows).
struct TcpListener {
    QHostAddress address;
    quint64 handle = 0;
};

// The per-OS steps of find_port_owner: port_owner_posix.cpp and port_owner_win.cpp, one of which is
// built. Every listener on the port, and the process behind one of them.
QList<TcpListener> tcp_listeners(quint16 port);
std::optional<PortOwner> owner_of_listener(quint64 handle);

#ifdef Q_OS_LINUX
// The Linux steps on the tables under proc_root ("/proc" for this machine's).
QList<TcpListener> proc_tcp_listeners(const QString& proc_root, quint16 port);
std::optional<PortOwner> proc_socket_owner(const QString& proc_root, quint64 inode);
#endif

// Of the listeners, the one a connection to address reaches (see find_port_owner).
std::optional<TcpListener> listener_reached(const QList<TcpListener>& listeners, const QHostAddress& address);
