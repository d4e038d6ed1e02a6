#pragma once

#include "database/mariadb_server.h"
#include "database/phpmyadmin_service.h"

class App;
class ServerSettings;
struct PlatformServices;

// The database services as the main window composes them: the MariaDB server and phpMyAdmin served
// against it. Both keep references to the database settings in the window's server settings, which
// outlive them.
struct DatabaseSubsystem {
    DatabaseSubsystem(App& app, const ServerSettings& settings, const PlatformServices& services);

    MariaDbServer db_server;
    PhpMyAdminService pma;
};
