/*
 * Turns instance names into names fit for files and builds the paths of an instance's logs and
 * Caddy snippet from them. The path functions below pass the name through safe_name and add a
 * fixed suffix, so a name cannot bring in a folder separator of its own.
 */
#include "instances/safe_name.h"

#include <QChar>
#include <QList>

QString safe_name(const QString& name) {
    QString result;
    // The result needs at most as many UTF-16 units as the name: a kept character takes the same
    // number, a replaced one shrinks to one "_". An empty name stays empty.
    result.reserve(name.size());
    // Code points, not UTF-16 units, so that a character outside the BMP becomes one "_" (or stays).
    for (const uint unit : name.toUcs4()) {
        const char32_t code_point = unit;
        if (QChar::isLetterOrNumber(code_point) || code_point == U'-' || code_point == U'_' ||
            code_point == U'.') {
            result += QString::fromUcs4(&code_point, 1);
        } else {
            result += u'_';
        }
    }
    return result;
}

QString instance_log_path(const AppLayout& layout, const QString& instance_name) {
    return layout.LOG_DIR + QLatin1Char('/') + safe_name(instance_name) + QStringLiteral("-fcgi.log");
}

QString instance_php_log_path(const AppLayout& layout, const QString& instance_name) {
    return layout.LOG_DIR + QLatin1Char('/') + safe_name(instance_name) + QStringLiteral("-php.log");
}

QString instance_access_log_path(const AppLayout& layout, const QString& instance_name) {
    return layout.LOG_DIR + QLatin1Char('/') + safe_name(instance_name) + QStringLiteral("-access.log");
}

QString instance_jobs_log_path(const AppLayout& layout, const QString& instance_name) {
    return layout.LOG_DIR + QLatin1Char('/') + safe_name(instance_name) + QStringLiteral("-jobs.log");
}

QString instance_caddy_snippet_path(const AppLayout& layout, const QString& instance_name) {
    return layout.CADDY_DIR + QStringLiteral("/sites/") + safe_name(instance_name) + QStringLiteral(".caddy");
}
