#include "settings/port_probe_platform.h"

// A refused connection comes back at once here.
std::optional<bool> port_is_free_at_once(const QHostAddress&, quint16) {
    return std::nullopt;
}
