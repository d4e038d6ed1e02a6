#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/listening_socket.h"

std::unique_ptr<ListeningSocket> ListeningSocket::open(const std::string& host, int port,
                                                       std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "invalid address " + host;
        return nullptr;
    }
    // Close-on-exec keeps it out of every other child; a worker gets it as a duplicate on its stdin.
    // Blocking, since the children's accept() ends them on EAGAIN.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ListeningSocket>(new ListeningSocket(fd));
}

ListeningSocket::~ListeningSocket() {
    ::close(descriptor_);
}
