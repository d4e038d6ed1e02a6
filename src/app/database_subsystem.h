#pragma once

#include "database/database_backups.h"
#include "database/mariadb_server.h"
#include "database/phpmyadmin_service.h"

struct AppLayout;
class ServerSettings;
struct PlatformServices;

// The database services as the application core composes them: the MariaDB server and phpMyAdmin
// served against it, and the dumps of its databases. All keep references to the database settings in the
// core's server settings, which outlive them.
struct DatabaseSubsystem {
    DatabaseSubsystem(const AppLayout& layout, const ServerSettings& settings,
                      const PlatformServices& services);

    MariaDbServer db_server;
    PhpMyAdminService pma;
    DatabaseBackups backups;
};
