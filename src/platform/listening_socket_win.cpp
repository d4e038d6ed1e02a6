#include "platform/listening_socket.h"

std::unique_ptr<ListeningSocket> ListeningSocket::open(const std::string&, int, std::string& error) {
    error = "not available on Windows";
    return nullptr;
}

ListeningSocket::~ListeningSocket() = default;
