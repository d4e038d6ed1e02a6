/*
 * Collects what a failed start has to report from the log text behind offset, so that lines of
 * earlier runs stay out.
 */
#include "database/server_log_excerpt.h"

#include <QFile>
#include <QStringList>

QString server_log_excerpt(const QString& log_path, qint64 offset) {
    QFile log(log_path);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset)) {
        return {};
    }
    const QStringList lines = QString::fromUtf8(log.read(64 * 1024)).split(u'\n', Qt::SkipEmptyParts);
    QStringList errors;
    for (const QString& line : lines) {
        if (line.contains(QStringLiteral("[ERROR]"))) {
            errors << line.trimmed();
        }
    }
    if (errors.isEmpty()) {
        // With 4 lines, 4 - 10 is clamped to 0 and all four are kept.
        errors = lines.mid(qMax<qsizetype>(0, lines.size() - 10));
    }
    return errors.join(u'\n').trimmed();
}
