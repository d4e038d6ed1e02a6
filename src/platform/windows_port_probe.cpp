/*
 * Answers whether a port is free by trying to take it for a moment, which sends nothing over the
 * network. Each successful WSAStartup is matched by a WSACleanup.
 */
#ifdef _WIN32

#include "platform/windows_port_probe.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

std::optional<bool> exclusive_bind_says_free(std::uint32_t ipv4_address, std::uint16_t port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return std::nullopt;
    }
    // Stays empty unless bind gives a clear yes or no.
    std::optional<bool> answer;
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe != INVALID_SOCKET) {
        // Exclusive: without it a bind may share the port with a listener that allowed address reuse.
        BOOL exclusive = TRUE;
        setsockopt(probe, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof(exclusive));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(ipv4_address);
        if (bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            answer = true;
        } else {
            // Read before closesocket, which may overwrite the last error.
            const int error = WSAGetLastError();
            // WSAEACCES counts as taken as well, since bind reports it when another socket holds
            // the port exclusively.
            if (error == WSAEADDRINUSE || error == WSAEACCES) {
                answer = false;
            }
        }
        closesocket(probe);
    }
    WSACleanup();
    return answer;
}

#endif
