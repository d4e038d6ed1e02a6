#pragma once

#include <memory>

#include "platform/server_process.h"

// Base of a service that runs one server child at a time. It holds the child from the start until the
// service stops it or sees that it ended on its own; before and after, it holds none.
class ServerHolder {
  public:
    bool is_running() const { return server_ && server_->is_running(); }
    // The child's process ID while it runs, else 0.
    qint64 server_pid() const { return is_running() ? server_->pid() : 0; }

  protected:
    ServerHolder() = default;
    ~ServerHolder() = default;

    // A child is still held that has ended on its own, for the supervision tick to forget.
    bool server_ended() const { return server_ && !server_->is_running(); }

    std::unique_ptr<ServerProcess> server_;
};
