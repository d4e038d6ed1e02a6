#include "settings/unreadable_copy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/app_error.h"

namespace {

bool has_copy_already(const QDir& dir, const QString& prefix, const QByteArray& content) {
    const QFileInfoList copies =
        dir.entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& copy : copies) {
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

AppError copy_failed(const QString& path, const QString& reason) {
    return AppError(QStringLiteral("Die Sicherungskopie %1 konnte nicht geschrieben werden: %2")
                        .arg(QDir::toNativeSeparators(path), reason));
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
    for (int counter = 1;; ++counter) {
        const QString name =
            counter == 1 ? first_name : first_name + QLatin1Char('-') + QString::number(counter);
        QFile copy(name);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(name)) {
                continue;
            }
            throw copy_failed(name, copy.errorString());
        }
        if (copy.write(content) != content.size() || !copy.flush()) {
            const QString reason = copy.errorString();
            copy.remove();
            throw copy_failed(name, reason);
        }
        copy.close();
        return;
    }
}
