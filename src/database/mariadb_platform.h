#pragma once

#include <QString>
#include <QStringList>

#include "platform/server_process.h"
#include "settings/app_layout.h"

// What the MariaDB server and its installer take from the system they run on. Each system has its own
// definitions: mariadb_platform_posix.cpp and mariadb_platform_win.cpp, one of which is built.

// The data folder as the server's options name it: absolute, in the system's separators.
QString mariadb_native_data_dir(const AppLayout& layout);

// Options of a command line that belong to the system: those before --datadir and those after the
// options every system shares.
struct MariaDbSystemOptions {
    QStringList leading;
    QStringList trailing;
};

// The server's system options. On every system the server ignores the option files of the system and of
// other installations; off Windows it also takes its socket and pid file into the data folder, and runs
// as root only when told so.
MariaDbSystemOptions mariadbd_system_options(const AppLayout& layout);
// The installer's system options. Off Windows root must get a password login over TCP instead of a
// socket-only one, without the test database.
MariaDbSystemOptions mariadb_install_db_system_options();

// How the server is asked to shut down cleanly: on Windows through the shutdown event it creates for its
// process id (a console server hears no other request), elsewhere through SIGTERM (an empty request).
ServerProcess::EndRequest mariadb_clean_shutdown_request(const ServerProcess& server);

// Off Windows only, where the server also listens on a Unix socket:
// the longest path a Unix socket address takes,
inline constexpr qsizetype SOCKET_PATH_LIMIT = 107;
// and the server's socket: in the temporary folder (or /tmp when that path would be too long), named after
// the data folder, so that it never passes SOCKET_PATH_LIMIT however deep the application folder lies.
QString mariadb_socket_path(const AppLayout& layout);
