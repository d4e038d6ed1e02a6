#pragma once

#include <QString>

// Names of the programs the manager drives; Windows carries the ".exe" suffix, other systems none.
#ifdef Q_OS_WIN
inline constexpr const char* EXE_SUFFIX = ".exe";
inline constexpr const char* OPCACHE_MODULE_NAME = "php_opcache.dll";
#else
inline constexpr const char* EXE_SUFFIX = "";
inline constexpr const char* OPCACHE_MODULE_NAME = "opcache.so";
#endif

inline const QString APP_NAME = QStringLiteral("Veltrane-Network Anwendungsserver");
inline constexpr int PHP_FCGI_WORKERS = 4;
inline constexpr int PHP_FCGI_PORT_START = 19000;
inline const QString CADDY_FIREWALL_RULE = QStringLiteral("Veltrane-Network Anwendungsserver - Caddy");
inline const QString VPN_TUNNEL_NAME = QStringLiteral("veltrane-appserver");
// The VPN server inside the overlay, where the proxy API listens, and the overlay subnet (a /24 that holds
// it): the values of a running program. The layout carries its own copies, which tests may change.
inline const QString PROXY_API_HOST = QStringLiteral("10.66.0.1");
inline const QString VPN_OVERLAY_SUBNET = QStringLiteral("10.66.0.0/24");
inline constexpr int PROXY_API_PORT = 8090;
inline const QString PROXY_API_BASE =
    QStringLiteral("http://") + PROXY_API_HOST + QStringLiteral(":") + QString::number(PROXY_API_PORT);
// The operator's domain below which instances are published as "{subdomain}.{PROXY_PUBLIC_DOMAIN}".
inline const QString PROXY_PUBLIC_DOMAIN = QStringLiteral("veltrane-network.de");

// Every file and folder of the application directory, derived from one base folder. `main` builds it
// from the executable's folder; tests build it from a temporary folder.
struct AppLayout {
    explicit AppLayout(const QString& base_dir);

    QString BASE_DIR;
    QString CONFIG_FILE;
    QString PHP_DIR;
    QString PHP_EXE;
    QString PHP_CGI_EXE;
    QString PHP_INI;
    QString PHP_OPCACHE_DIR;
    QString PHP_OPCACHE_DLL;
    QString CADDY_DIR;
    QString CADDY_EXE;
    QString CADDY_RUNTIME_DIR;
    QString CADDY_CONFIG_FILE;
    QString FCGI_SOCKET_DIR;  // the pools' socket files (Linux), owner-only
    QString MARIADB_DIR;
    QString MARIADB_BIN_DIR;
    QString MARIADBD_EXE;
    QString MARIADB_INSTALL_DB_EXE;
    QString MARIADB_CLIENT_EXE;
    QString MARIADB_DUMP_EXE;
    QString BACKUP_DIR;
    QString PHPMYADMIN_DIR;
    QString PHPMYADMIN_CONFIG;
    QString PHPMYADMIN_SECRET;
    QString IMPORT_DIR;
    QString VPN_DIR;
    QString VPN_CONFIG_FILE;
    QString VPN_PRIVATE_KEY;
    QString VPN_PUBLIC_KEY;
    QString VPN_TUNNEL_CONF;
    QString WIREGUARD_DIR;
    QString DB_DATA_DIR;
    QString DB_LOG_DIR;
    QString LOG_DIR;
    QString PROXY_API_LOG;

    // The overlay addresses this layout works with (the constants above unless a test sets its own; the
    // tunnel routes VPN_OVERLAY_SUBNET when the controller names no allowed IPs). PROXY_API_BASE follows
    // PROXY_API_HOST and PROXY_API_PORT when they are set through their setters.
    QString PROXY_API_HOST = ::PROXY_API_HOST;
    int PROXY_API_PORT = ::PROXY_API_PORT;
    QString VPN_OVERLAY_SUBNET = ::VPN_OVERLAY_SUBNET;
    QString PROXY_API_BASE = ::PROXY_API_BASE;

    void set_proxy_api_host(const QString& host);
    void set_proxy_api_port(int port);
};

// The folder of the running executable, absolute, with symbolic links resolved.
QString get_app_dir();

// Creates LOG_DIR, DB_LOG_DIR, IMPORT_DIR and VPN_DIR with their parents; throws AppError naming the
// folder that could not be created and the system's reason.
void create_working_folders(const AppLayout& layout);
