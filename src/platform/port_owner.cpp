#include "platform/port_owner.h"

#include "platform/port_owner_platform.h"

namespace {

// How closely a listener's address takes a connection to address; 0 when it does not take it.
int reach(const QHostAddress& listener, const QHostAddress& address) {
    const bool ipv4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    if (listener.isEqual(address, QHostAddress::ConvertV4MappedToIPv4)) {
        return 3;
    }
    if (listener == QHostAddress(ipv4 ? QHostAddress::AnyIPv4 : QHostAddress::AnyIPv6)) {
        return 2;
    }
    // A socket on "::" without IPV6_V6ONLY also takes IPv4; one with it leaves IPv4 to a listener on
    // 0.0.0.0, which then ranks higher.
    if (ipv4 && listener == QHostAddress(QHostAddress::AnyIPv6)) {
        return 1;
    }
    return 0;
}

}  // namespace

std::optional<TcpListener> listener_reached(const QList<TcpListener>& listeners,
                                            const QHostAddress& address) {
    std::optional<TcpListener> best;
    int best_reach = 0;
    for (const TcpListener& listener : listeners) {
        const int listener_reach = reach(listener.address, address);
        if (listener_reach > best_reach) {
            best = listener;
            best_reach = listener_reach;
        }
    }
    return best;
}

std::optional<PortOwner> find_port_owner(const QHostAddress& address, quint16 port) {
    const std::optional<TcpListener> listener = listener_reached(tcp_listeners(port), address);
    if (!listener) {
        return std::nullopt;
    }
    return owner_of_listener(listener->handle);
}
