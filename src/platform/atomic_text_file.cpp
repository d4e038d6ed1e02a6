#include "platform/atomic_text_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/app_error.h"

void write_file_atomically(const QString& path, const QByteArray& content, bool owner_only) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    // Restricted before the first byte is written, so the content is never readable by others.
    if (owner_only && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
    }
    if (file.write(content) != content.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
    }
}
