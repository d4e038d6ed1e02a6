#pragma once

#include <QString>
#include <functional>

#include "platform/app_error.h"

// The database server as the import pass uses it.
class ImportDatabase {
  public:
    virtual ~ImportDatabase() = default;

    // Starts the server when needed, with its own messages; false when it does not run afterwards.
    virtual bool ensure_database_running() = 0;
    // The admin run, which waits for a server that was just started.
    virtual OpResult run_admin_sql(const QString& sql, const QString& admin_password) = 0;
};

// The instances as the import pass drives them, by their index in the instance list.
class ImportInstanceControl {
  public:
    virtual ~ImportInstanceControl() = default;

    // At least one worker of the instance at index is alive.
    virtual bool is_running(int index) const = 0;
    // Both report their own failures in their own messages.
    virtual void stop_instance(int index) = 0;
    virtual void start_instance(int index) = 0;
    // The instance table follows the list.
    virtual void refresh_table() = 0;
    // Starts and stops return before they are done; report runs once every one given so far is.
    virtual void after_instance_commands(std::function<void()> report) = 0;
};
