#pragma once

#include <QString>
#include <optional>

#include "platform/port_owner.h"

// TCP probe before a server is started on a port: true when nothing accepts a connection within 0.3 s.
// "0.0.0.0" is probed as 127.0.0.1, "::" as ::1, any other IPv6 literal over IPv6. Throws AppError when a
// host name has no IPv4 address.
bool port_is_free(const QString& host, int port);

// The process that listens where the probe connects for host and port; nothing when it cannot be found
// out (also for a host the probe cannot resolve).
std::optional<PortOwner> port_holder(const QString& host, int port);

// The message of a start that finds its port taken: names the holder where it is known.
QString port_taken_message(int port, const std::optional<PortOwner>& holder);
// port_taken_message with the holder looked up.
QString port_taken_message(const QString& host, int port);
QString port_taken_by_instance_message(int port, const QString& instance_name);
