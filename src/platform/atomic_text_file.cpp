#include "platform/atomic_text_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/app_error.h"

void write_file_atomically(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    if (file.write(content) != content.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
    }
}
