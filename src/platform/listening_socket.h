#pragma once

#include <memory>
#include <string>

// A blocking TCP listening socket on an IPv4 address that child processes can be given as their standard
// input; the holder keeps it open, so connections wait in its queue while no child accepts. Not used on
// Windows, where a child's standard input cannot be a socket for php-cgi. Each system has its own
// definitions: listening_socket_posix.cpp and listening_socket_win.cpp, one of which is built.
class ListeningSocket {
  public:
    // Binds and listens on host:port. Returns null and sets error to the system's reason on failure.
    static std::unique_ptr<ListeningSocket> open(const std::string& host, int port, std::string& error);

    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    int descriptor() const { return descriptor_; }

  private:
    explicit ListeningSocket(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};
