#pragma once

#include <httplib.h>

#include <functional>
#include <memory>

#include "api/api_exchange.h"
#include "config/gateway_config.h"
#include "http/listener_thread.h"

// One API on its own listening address (cpp-httplib): every POST goes to the handler, with the body size
// bounded before it is read and slow clients cut off. Stops with the object.
class ApiServer {
  public:
    using Handler = std::function<ApiAnswer(const std::string& path, const ApiRequest& request)>;

    // Binds at once; throws std::runtime_error in German when the address cannot be bound. name: how
    // the log and the message call it ("Controller-API").
    ApiServer(std::string name, const ListenAddress& address, Handler handler);
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

  private:
    std::unique_ptr<httplib::Server> server_;
    // The socket cpp-httplib last made for the address: the one it binds and listens on.
    socket_t socket_ = INVALID_SOCKET;
    std::unique_ptr<ListenerThread> listener_;
};
