/*
 * Builds the paths of the application directory from one base folder, finds that folder for the
 * running executable, and creates the working folders below it. The constructor only composes
 * strings and does not touch the disk; create_working_folders is the step that does. The proxy API
 * address is held both as host and port and as a finished base URL, which the two setters keep in
 * step.
 */
#include "settings/app_layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "platform/app_error.h"

namespace {

QString join(const QString& dir, const QString& name) {
    return dir + QLatin1Char('/') + name;
}

QString exe(const QString& dir, const QString& program) {
    return join(dir, program + QLatin1String(EXE_SUFFIX));
}

QString proxy_api_base(const QString& host, int port) {
    return QStringLiteral("http://") + host + QStringLiteral(":") + QString::number(port);
}

}  // namespace

// The members are initialised in the order of their declaration in the struct, not of this list,
// so a folder has to be declared before the paths built from it: PHP_EXE reads PHP_DIR, which
// reads BASE_DIR. cleanPath drops a trailing slash, so "/srv/app/" gives "/srv/app/server.ini"
// without a doubled slash.
AppLayout::AppLayout(const QString& base_dir)
    : BASE_DIR(QDir::cleanPath(base_dir)),
      CONFIG_FILE(join(BASE_DIR, "server.ini")),
      PHP_DIR(join(BASE_DIR, "php")),
      PHP_EXE(exe(PHP_DIR, "php")),
      PHP_CGI_EXE(exe(PHP_DIR, "php-cgi")),
      PHP_INI(join(PHP_DIR, "php.ini")),
      PHP_OPCACHE_DIR(join(PHP_DIR, "opcache")),
      PHP_OPCACHE_DLL(join(join(PHP_DIR, "ext"), OPCACHE_MODULE_NAME)),
      CADDY_DIR(join(BASE_DIR, "caddy")),
      CADDY_EXE(exe(CADDY_DIR, "caddy")),
      CADDY_RUNTIME_DIR(join(join(BASE_DIR, "runtime"), "caddy")),
      CADDY_CONFIG_FILE(join(CADDY_RUNTIME_DIR, "Caddyfile")),
      FCGI_SOCKET_DIR(join(join(BASE_DIR, "runtime"), "fcgi")),
      MARIADB_DIR(join(BASE_DIR, "mariadb")),
      MARIADB_BIN_DIR(join(MARIADB_DIR, "bin")),
      MARIADBD_EXE(exe(MARIADB_BIN_DIR, "mariadbd")),
      MARIADB_INSTALL_DB_EXE(exe(MARIADB_BIN_DIR, "mariadb-install-db")),
      MARIADB_CLIENT_EXE(exe(MARIADB_BIN_DIR, "mariadb")),
      MARIADB_DUMP_EXE(exe(MARIADB_BIN_DIR, "mariadb-dump")),
      BACKUP_DIR(join(BASE_DIR, "backups")),
      PHPMYADMIN_DIR(join(BASE_DIR, "phpmyadmin")),
      PHPMYADMIN_CONFIG(join(PHPMYADMIN_DIR, "config.inc.php")),
      PHPMYADMIN_SECRET(join(BASE_DIR, ".phpmyadmin_secret")),
      IMPORT_DIR(join(BASE_DIR, "import")),
      VPN_DIR(join(BASE_DIR, "vpn")),
      VPN_CONFIG_FILE(join(VPN_DIR, "vpn.ini")),
      VPN_PRIVATE_KEY(join(VPN_DIR, "private.key")),
      VPN_PUBLIC_KEY(join(VPN_DIR, "public.key")),
      VPN_TUNNEL_CONF(join(VPN_DIR, VPN_TUNNEL_NAME + ".conf")),
      WIREGUARD_DIR(join(BASE_DIR, "wireguard")),
      DB_DATA_DIR(join(join(BASE_DIR, "database"), "data")),
      DB_LOG_DIR(join(join(BASE_DIR, "database"), "logs")),
      LOG_DIR(join(BASE_DIR, "logs")),
      PROXY_API_LOG(join(LOG_DIR, "proxy-api.log")) {}

void AppLayout::set_proxy_api_host(const QString& host) {
    // PROXY_API_BASE is a stored string, so assigning the host field directly would leave the old
    // URL in it.
    PROXY_API_HOST = host;
    PROXY_API_BASE = proxy_api_base(PROXY_API_HOST, PROXY_API_PORT);
}

void AppLayout::set_proxy_api_port(int port) {
    PROXY_API_PORT = port;
    PROXY_API_BASE = proxy_api_base(PROXY_API_HOST, PROXY_API_PORT);
}

QString get_app_dir() {
    const QString path = QCoreApplication::applicationDirPath();
    // canonicalFilePath gives an empty string for a path that does not exist; the plain absolute
    // path then takes its place.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir(path).absolutePath() : resolved;
}

void create_working_folders(const AppLayout& layout) {
    for (const QString& dir : {layout.LOG_DIR, layout.DB_LOG_DIR, layout.IMPORT_DIR, layout.VPN_DIR}) {
        // std::filesystem rather than QDir::mkpath: the user is told the system's reason.
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(dir.toStdU16String()), error);
        // A path already taken by something other than a folder may pass without an error, so it
        // is checked here and reported like a failure of the system.
        if (!error && !QFileInfo(dir).isDir()) {
            error = std::make_error_code(std::errc::not_a_directory);
        }
        if (error) {
            throw AppError(QStringLiteral("Der Ordner %1 konnte nicht angelegt werden: %2")
                               .arg(QDir::toNativeSeparators(dir), QString::fromLocal8Bit(error.message())));
        }
    }
}
