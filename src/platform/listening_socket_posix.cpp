/*
 * Opens listening sockets for TCP and for Unix socket files and ties each descriptor to a
 * ListeningSocket that closes it. Both ways in prepare an address and share listening_descriptor
 * for socket, bind and listen. For a socket file, open_local first clears away a leftover of an
 * ended holder, and the destructor later removes the file. Failures return null with the system's
 * text in error.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/listening_socket.h"

namespace {

// Close-on-exec keeps it out of every other child; a worker gets it as a duplicate on its stdin.
// Blocking, since the children's accept() ends them on EAGAIN.
// local_path: the socket file, made owner-only between bind and listen, before anyone can connect.
int listening_descriptor(int family, const sockaddr* address, socklen_t length, const char* local_path,
                         std::string& error) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // errno is turned into text before any further call, here and below, since close or unlink
        // may overwrite it.
        error = std::strerror(errno);
        return -1;
    }
    // Lets a restarted holder bind a port again while old connections on it are still in
    // TIME_WAIT.
    if (family == AF_INET) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // No unlink here: when bind fails, a file at that path was not created by this call.
    if (::bind(fd, address, length) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // The order matters: until listen succeeds, connects are refused, so nobody gets in under the
    // wider mode bind may have left. From here on the file is ours and is removed on failure.
    if ((local_path && ::chmod(local_path, 0600) != 0) || ::listen(fd, SOMAXCONN) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        if (local_path) {
            ::unlink(local_path);
        }
        return -1;
    }
    return fd;
}

// Needs a path that passed local_path_fits; the copy has no bounds check of its own and includes
// the terminating zero.
sockaddr_un local_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Someone accepts on the socket file at path.
bool local_socket_answers(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

}  // namespace

std::unique_ptr<ListeningSocket> ListeningSocket::open(const std::string& host, int port,
                                                       std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Accepts numeric dotted addresses only; a name such as "localhost" is not resolved and fails
    // here.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "invalid address " + host;
        return nullptr;
    }
    const int fd = listening_descriptor(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                        nullptr, error);
    return fd < 0 ? nullptr : std::unique_ptr<ListeningSocket>(new ListeningSocket(fd, {}));
}

bool ListeningSocket::local_path_fits(const std::string& path) {
    // Strictly smaller, to leave room for the terminating zero: with a sun_path of 108 bytes, 107
    // characters fit.
    return !path.empty() && path.size() < sizeof(sockaddr_un::sun_path);
}

std::unique_ptr<ListeningSocket> ListeningSocket::open_local(const std::string& path, std::string& error) {
    if (!local_path_fits(path)) {
        error = std::strerror(ENAMETOOLONG);
        return nullptr;
    }
    const sockaddr_un address = local_address(path);
    struct stat existing {};
    // lstat looks at the entry itself, so a symbolic link counts as a foreign file and is left
    // alone, even if it points to a socket.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = std::strerror(EEXIST);
            return nullptr;
        }
        if (local_socket_answers(address)) {
            error = std::strerror(EADDRINUSE);
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    // Owner-only: whoever may connect can have PHP run any script as this account.
    const int fd = listening_descriptor(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                        path.c_str(), error);
    // The constructor is private, which rules out std::make_unique.
    return fd < 0 ? nullptr : std::unique_ptr<ListeningSocket>(new ListeningSocket(fd, path));
}

ListeningSocket::~ListeningSocket() {
    ::close(descriptor_);
    if (!local_path_.empty()) {
        ::unlink(local_path_.c_str());
    }
}
