#pragma once

#include <QFile>
#include <QString>

#include "settings/app_layout.h"

// Only where the integration tests that end workers at once run: php-cgi there reads the user's name.
#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>

// Replaces the folder's php.ini with one under which every php-cgi ends right after its start: it loads
// only OPcache and preloads a script that does not exist. Without the other modules php-cgi gets there in
// a few milliseconds, so it ends well inside a pool start's check window also on a busy two-core machine
// (with the full module list four workers starting at once need several times as long).
inline bool make_php_cgi_end_at_start(const AppLayout& layout) {
    QFile ini(layout.PHP_INI);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // PHP refuses to preload as root without a preload user.
    const QString user = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
    const QString text = QStringLiteral(
                             "zend_extension=\"%1\"\nopcache.enable=1\n"
                             "opcache.preload=\"%2/fehlt.php\"\nopcache.preload_user=%3\n")
                             .arg(layout.PHP_OPCACHE_DLL, layout.BASE_DIR, user);
    return ini.write(text.toUtf8()) == text.toUtf8().size();
}

#endif
