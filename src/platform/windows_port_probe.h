#pragma once

// Plain-C++ layer for the port probe on Windows, where a connection to a closed loopback port takes about
// two seconds to be refused. Only declared on Windows.
#ifdef _WIN32

#include <cstdint>
#include <optional>

// Tries to bind a TCP socket exclusively to the IPv4 address (host byte order) and port, and closes it
// again at once. False when another socket holds the port there (a listener on that address or on all
// addresses), true when the bind succeeds, nothing when the bind cannot tell (the address is no address
// of this machine, sockets are unavailable).
std::optional<bool> exclusive_bind_says_free(std::uint32_t ipv4_address, std::uint16_t port);

#endif
