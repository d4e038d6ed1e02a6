#pragma once

#include <QList>
#include <QString>

#include "settings/app_layout.h"

// One web instance: one instance section of server.ini.
struct Instance {
    QString name;
    QString webroot;  // as stored: relative to BASE_DIR where possible
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080;
    bool autostart = false;
    QString proxy_subdomain;
    QString proxy_proto = QStringLiteral("http");
    QString proxy_url;
    // The script that answers every path that is no file (pretty URLs).
    QString front_controller = QStringLiteral("index.php");
    // PHP settings of this instance's workers: "key = value" lines.
    QString php_settings = QString();
    // The scheduled job: a PHP script below the web root, run every job_interval minutes while the
    // instance runs; an empty script and 0 minutes mean none.
    QString job_script = QString();
    int job_interval = 0;
    // Paths below the web root refused with 403 besides the folders an .htaccess denies: one a line.
    QString denied_paths = QString();
    // How many php-cgi workers serve the instance.
    int workers = PHP_FCGI_WORKERS;

    bool operator==(const Instance&) const = default;
};

// The public subdomain as the proxy knows it: trimmed and in lower case; empty for an unpublished instance.
inline QString subdomain_of(const Instance& inst) {
    return inst.proxy_subdomain.trimmed().toLower();
}

// Section [database] of server.ini.
struct DbSettings {
    bool database_enabled = true;
    QString database_host = QStringLiteral("127.0.0.1");
    int database_port = 3306;
    bool database_autostart = true;
    bool phpmyadmin_enabled = true;
    QString phpmyadmin_host = QStringLiteral("127.0.0.1");
    int phpmyadmin_port = 8090;
    bool phpmyadmin_autostart = true;
    // The daily dump of every database at the start, and how many dumps each database keeps then.
    bool backup_daily = false;
    int backup_keep = 7;

    bool operator==(const DbSettings&) const = default;
};

// Section [vpn] of vpn.ini; agent_token is plain text in memory.
struct VpnSettings {
    bool enabled = false;
    QString controller_url;
    QString agent_token;
    QString agent_id;
    bool autoconnect = false;
    int heartbeat_interval = 30;

    bool operator==(const VpnSettings&) const = default;
};

struct ServerConfig {
    QList<Instance> instances;
    DbSettings db_settings;
};
