/*
 * Builds the list of logs to offer from the instances and the server log paths. Each call checks
 * the disk again, so calling it repeatedly picks up instance logs that were created or removed
 * since. An instance contributes between one and four entries, and the four fixed entries follow
 * even when there are no instances.
 */
#include "logs/log_sources.h"

#include <QFileInfo>

#include "instances/safe_name.h"

QList<LogSource> manager_log_sources(const AppLayout& layout, const QList<Instance>& instances,
                                     const ServerLogPaths& servers) {
    QList<LogSource> sources;
    for (const Instance& inst : instances) {
        sources.append({QStringLiteral("%1 – Worker").arg(inst.name), instance_log_path(layout, inst.name)});
        // These two appear with the first error and the first request.
        const QString php_log = instance_php_log_path(layout, inst.name);
        // The test is for existence, not content, so a log that is present but empty is listed.
        if (QFileInfo::exists(php_log)) {
            sources.append({QStringLiteral("%1 – PHP-Fehler").arg(inst.name), php_log});
        }
        const QString access_log = instance_access_log_path(layout, inst.name);
        if (QFileInfo::exists(access_log)) {
            sources.append({QStringLiteral("%1 – Zugriffe").arg(inst.name), access_log});
        }
        // Written from the job's first run on.
        const QString jobs_log = instance_jobs_log_path(layout, inst.name);
        if (QFileInfo::exists(jobs_log)) {
            sources.append({QStringLiteral("%1 – Aufgaben").arg(inst.name), jobs_log});
        }
    }
    sources.append({QStringLiteral("Caddy"), servers.caddy});
    sources.append({QStringLiteral("MariaDB"), servers.mariadb});
    sources.append({QStringLiteral("phpMyAdmin"), servers.phpmyadmin});
    sources.append({QStringLiteral("Proxy-API"), layout.PROXY_API_LOG});
    return sources;
}
