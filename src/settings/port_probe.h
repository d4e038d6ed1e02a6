#pragma once

#include <QString>

// TCP probe before a server is started on a port: true when nothing accepts a connection within 0.3 s.
// "0.0.0.0" is probed as 127.0.0.1, "::" as ::1, any other IPv6 literal over IPv6. Throws AppError when a
// host name has no IPv4 address.
bool port_is_free(const QString& host, int port);
