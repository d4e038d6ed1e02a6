/*
 * Runs the server's blocking accept loop on its own thread, from construction until the destructor
 * stops and joins it.
 */
#include "http/listener_thread.h"

#include <chrono>

ListenerThread::ListenerThread(httplib::Server& server)
    : server_(server), thread_([&server] { server.listen_after_bind(); }) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline keeps a server that never gets running from blocking the constructor for ever.
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ListenerThread::~ListenerThread() {
    server_.stop();
    thread_.join();
}
