#pragma once

#include <QHostAddress>
#include <optional>

// What the system can tell about a port faster than a connection attempt; nullopt where it cannot, so the
// probe connects. Each system has its own definition: port_probe_posix.cpp and port_probe_win.cpp, one of
// which is built.
std::optional<bool> port_is_free_at_once(const QHostAddress& address, quint16 port);
