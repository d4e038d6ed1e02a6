#pragma once

#include <QList>
#include <QString>

#include "settings/app_layout.h"
#include "settings/settings_records.h"

// A log the manager writes, as the log view lists it.
struct LogSource {
    QString label;  // German, for the list
    QString path;

    bool operator==(const LogSource&) const = default;
};

// The logs of the servers, as the services that write them name them.
struct ServerLogPaths {
    QString caddy;
    QString mariadb;
    QString phpmyadmin;
};

// Every log there is to show, in list order: each instance's worker log and, once they exist, its PHP error
// log, its access log and its scheduled job's log, then Caddy, MariaDB, phpMyAdmin and the proxy API log.
// A worker log is listed before its first line, so the view shows that it is still empty. A log rolled over
// by size is the current file; the view starts it over when it is replaced.
QList<LogSource> manager_log_sources(const AppLayout& layout, const QList<Instance>& instances,
                                     const ServerLogPaths& servers);
