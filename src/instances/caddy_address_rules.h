#pragma once

#include <QString>

#include "settings/settings_records.h"

// The bind address and the web root of an instance are written into the Caddyfile. Values that could add
// or change directives there are refused with a German message, everywhere an instance is taken in: the
// editor, the import folder and the start.

// Empty when host is acceptable: empty, an IPv4 or IPv6 literal, or a DNS name. Otherwise the message.
QString bind_address_problem(const QString& host);

// Empty when the web root path can stand in the Caddyfile. Otherwise the message.
QString webroot_problem(const QString& webroot);

// Empty when the display name can be stored in server.ini as it is. Otherwise the message.
QString instance_name_problem(const QString& name);

// Empty when the front controller is a plain PHP file name (or empty, for index.php) that can stand in
// the Caddyfile. Otherwise the message.
QString front_controller_problem(const QString& front_controller);

// The checks of host, web root, front controller and denied paths for one instance; throws AppError with
// the first message.
void check_caddy_site_values(const Instance& inst);

// Whether Caddy listens on every interface for this host ("0.0.0.0", "::" or empty).
bool listens_on_all_interfaces(const QString& host);
