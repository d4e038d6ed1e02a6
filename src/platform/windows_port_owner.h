#pragma once

// Plain-C++ layer over the system's TCP table and process list on Windows, for naming the program that
// holds a port. Only declared on Windows.
#ifdef _WIN32

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A listening TCP socket as the system's table lists it.
struct WindowsTcpListener {
    bool ipv6 = false;
    // The local address in network byte order; an IPv4 address fills the first four bytes.
    std::array<std::uint8_t, 16> address{};
    unsigned long process_id = 0;
};

// Every listening socket on the port, IPv4 and IPv6; empty when the tables cannot be read.
std::vector<WindowsTcpListener> tcp_listeners_on_port(std::uint16_t port);

// The program file's name as the process list shows it ("nginx.exe", "System"), empty when there is no
// such process.
std::wstring process_program_name(unsigned long process_id);

#endif
