/*
 * Preserves file content under a timestamped name next to the original. keep_unreadable_copy()
 * first compares the content with the copies present and only then looks for a free name, so
 * meeting the same content again adds no file.
 */
#include "settings/unreadable_copy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/atomic_text_file.h"

namespace {

bool has_copy_already(const QDir& dir, const QString& prefix, const QByteArray& content) {
    // Hidden and system entries are left out by default, and the copies of a dot-file are hidden
    // on Unix.
    const QFileInfoList copies =
        dir.entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& copy : copies) {
        // Comparing sizes first avoids reading copies that cannot match.
        if (copy.size() != content.size()) {
            continue;
        }
        QFile file(copy.filePath());
        if (file.open(QIODevice::ReadOnly) && file.readAll() == content) {
            return true;
        }
    }
    return false;
}

}  // namespace

void keep_unreadable_copy(const QString& path, const QByteArray& content) {
    const QFileInfo original(path);
    const QDir dir = original.absoluteDir();
    const QString prefix = original.fileName() + QStringLiteral(".unreadable-");
    if (has_copy_already(dir, prefix, content)) {
        return;
    }
    const QString first_name =
        dir.filePath(prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Two different contents kept within one second share first_name, so the second gets "-2".
    for (int counter = 1;; ++counter) {
        const QString name =
            counter == 1 ? first_name : first_name + QLatin1Char('-') + QString::number(counter);
        if (!QFileInfo::exists(name)) {
            write_file_atomically(name, content);
            return;
        }
    }
}
