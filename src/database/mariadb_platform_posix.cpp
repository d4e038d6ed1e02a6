/*
 * Builds the command line options and the socket path for systems other than Windows. The socket
 * path depends only on the data folder and the temporary folder, so the server and its clients can
 * each work it out and agree.
 */
#include "database/mariadb_platform.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

QString mariadb_socket_path(const AppLayout& layout) {
    // Sixteen hex digits of the hash give a name of fixed length, different for each data folder
    // in practice.
    const QByteArray key =
        QCryptographicHash::hash(mariadb_native_data_dir(layout).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    const QString name = QStringLiteral("/veltrane-mariadb-%1.sock").arg(QString::fromLatin1(key));
    const QString in_temp = QDir::tempPath() + name;
    // The limit counts encoded bytes, not characters. The name takes 39 bytes, so a temporary
    // folder of up to 68 bytes fits; the fallback needs 43.
    return QFile::encodeName(in_temp).size() <= SOCKET_PATH_LIMIT ? in_temp : QStringLiteral("/tmp") + name;
}

MariaDbSystemOptions mariadbd_system_options(const AppLayout& layout) {
    MariaDbSystemOptions options;
    options.leading << QStringLiteral("--no-defaults");
    options.trailing << QStringLiteral("--socket=") + mariadb_socket_path(layout)
                     << QStringLiteral("--pid-file=") + mariadb_native_data_dir(layout) +
                            QStringLiteral("/mysqld.pid")
                     << QStringLiteral("--character-set-server=utf8mb4")
                     << QStringLiteral("--collation-server=utf8mb4_unicode_ci");
    // mariadbd refuses to run as root unless told so.
    if (::geteuid() == 0) {
        options.trailing << QStringLiteral("--user=root");
    }
    return options;
}

MariaDbSystemOptions mariadb_install_db_system_options() {
    return {.leading = {QStringLiteral("--no-defaults")},
            .trailing = {QStringLiteral("--auth-root-authentication-method=normal"),
                         QStringLiteral("--skip-test-db")}};
}

ServerProcess::EndRequest mariadb_clean_shutdown_request(const ServerProcess&) {
    return {};
}
