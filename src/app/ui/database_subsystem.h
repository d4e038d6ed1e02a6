#pragma once

#include "database/mariadb_server.h"
#include "database/phpmyadmin_service.h"
#include "platform/ui/desktop_url_opener.h"

class App;

// The database services as the main window composes them: the MariaDB server and phpMyAdmin served
// against it. Both keep references to the window's database settings, which outlive them.
struct DatabaseSubsystem {
    explicit DatabaseSubsystem(App& app);

    MariaDbServer db_server;
    DesktopUrlOpener url_opener;
    PhpMyAdminService pma;
};
