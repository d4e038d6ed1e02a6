#include "platform/port_owner_platform.h"
#include "platform/windows_port_owner.h"

#include <QtEndian>
#include <cstring>

QList<TcpListener> tcp_listeners(quint16 port) {
    QList<TcpListener> listeners;
    for (const WindowsTcpListener& listener : tcp_listeners_on_port(port)) {
        QHostAddress address;
        if (listener.ipv6) {
            address.setAddress(listener.address.data());
        } else {
            quint32 network_order;
            std::memcpy(&network_order, listener.address.data(), 4);
            address.setAddress(qFromBigEndian(network_order));
        }
        listeners.append({address, listener.process_id});
    }
    return listeners;
}

std::optional<PortOwner> owner_of_listener(quint64 handle) {
    // Process 0 is the idle process, which holds no socket: a table that does not know the owner (wine's)
    // leaves it there.
    if (handle == 0) {
        return std::nullopt;
    }
    return PortOwner{qint64(handle),
                     QString::fromStdWString(process_program_name(static_cast<unsigned long>(handle)))};
}
