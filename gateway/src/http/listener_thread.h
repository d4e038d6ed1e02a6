#pragma once

#include <httplib.h>

#include <thread>

// Serves a bound cpp-httplib server on a thread of its own and stops it with the object. The start
// returns once the server runs: cpp-httplib drops a stop that comes before that, and the join would then
// wait for ever.
class ListenerThread {
  public:
    explicit ListenerThread(httplib::Server& server);
    ~ListenerThread();
    ListenerThread(const ListenerThread&) = delete;
    ListenerThread& operator=(const ListenerThread&) = delete;

  private:
    httplib::Server& server_;
    std::thread thread_;
};
