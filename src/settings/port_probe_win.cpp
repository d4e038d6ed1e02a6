#include "platform/windows_port_probe.h"
#include "settings/port_probe_platform.h"

// Windows takes about two seconds to refuse a connection to a closed loopback port; an exclusive bind
// tells at once whether a program listens there (or on every address).
std::optional<bool> port_is_free_at_once(const QHostAddress& address, quint16 port) {
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        return std::nullopt;
    }
    return exclusive_bind_says_free(address.toIPv4Address(), port);
}
