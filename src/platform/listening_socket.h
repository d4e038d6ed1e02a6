#pragma once

#include <memory>
#include <string>

// A blocking listening socket that child processes can be given as their standard input; the holder keeps
// it open, so connections wait in its queue while no child accepts. Either TCP on an IPv4 address or a
// Unix socket file. Not used on Windows, where a child's standard input cannot be a socket for php-cgi.
// Each system has its own definitions: listening_socket_posix.cpp and listening_socket_win.cpp, one of
// which is built.
class ListeningSocket {
  public:
    // Binds and listens on host:port. Returns null and sets error to the system's reason on failure.
    static std::unique_ptr<ListeningSocket> open(const std::string& host, int port, std::string& error);

    // Binds and listens on a socket file that only this account may connect to. A file left behind by a
    // holder that has ended is replaced; one a living holder listens on is not touched and fails the
    // open, like a taken port. The file is removed with the socket.
    static std::unique_ptr<ListeningSocket> open_local(const std::string& path, std::string& error);

    // The path fits into a socket address (a little over 100 bytes on Unix; never on Windows).
    static bool local_path_fits(const std::string& path);

    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    int descriptor() const { return descriptor_; }
    // The socket file; empty for TCP.
    const std::string& local_path() const { return local_path_; }

  private:
    ListeningSocket(int descriptor, std::string local_path)
        : descriptor_(descriptor), local_path_(std::move(local_path)) {}
    int descriptor_;
    std::string local_path_;  // empty for TCP
};
