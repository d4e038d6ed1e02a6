/*
 * Refuses every request for a listening socket on Windows, so callers get null and an error text.
 */
#include "platform/listening_socket.h"

std::unique_ptr<ListeningSocket> ListeningSocket::open(const std::string&, int, std::string& error) {
    error = "not available on Windows";
    return nullptr;
}

std::unique_ptr<ListeningSocket> ListeningSocket::open_local(const std::string&, std::string& error) {
    error = "not available on Windows";
    return nullptr;
}

bool ListeningSocket::local_path_fits(const std::string&) {
    return false;
}

// Nothing to release, since no object is created here.
ListeningSocket::~ListeningSocket() = default;
