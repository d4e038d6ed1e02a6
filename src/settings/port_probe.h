#pragma once

#include <QString>

// TCP probe before a server is started on a port: true when nothing accepts a connection within 0.3 s.
// "0.0.0.0" is probed as 127.0.0.1. Throws AppError when the host has no IPv4 address.
bool port_is_free(const QString& host, int port);
