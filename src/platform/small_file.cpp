/*
 * Reads a file whole, up to a size cap, once open_if_regular_file() has accepted it; not_regular()
 * only words the refusal.
 */
#include "platform/small_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/app_error.h"
#include "platform/small_file_platform.h"

namespace {

AppError not_regular(const QString& path) {
    if (QFileInfo(path).isDir()) {
        return AppError(
            QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(QDir::toNativeSeparators(path)));
    }
    return AppError(QStringLiteral("%1 ist keine gewöhnliche Datei.").arg(QDir::toNativeSeparators(path)));
}

}  // namespace

QByteArray read_small_regular_file(const QString& path, qint64 max_bytes) {
    QFile file;
    if (!open_if_regular_file(file, path)) {
        throw not_regular(path);
    }
    // One byte more than allowed tells a file that is too large from one that fits exactly.
    const QByteArray bytes = file.read(max_bytes + 1);
    // read() gives an empty array on an error as well as for an empty file, so error() has to tell
    // them apart.
    if (file.error() != QFileDevice::NoError) {
        throw AppError(file.errorString());
    }
    if (bytes.size() > max_bytes) {
        // For example, a max_bytes of 1572864 reads as "1.5 MiB (1572864 Bytes)".
        throw AppError(QStringLiteral("Die Datei ist größer als %1 MiB (%2 Bytes) und wird nicht gelesen.")
                           .arg(QString::number(double(max_bytes) / (1024 * 1024), 'g', 4))
                           .arg(max_bytes));
    }
    return bytes;
}
