#include "platform/atomic_text_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/app_error.h"

#ifdef Q_OS_WIN
#include "platform/windows_owner_only.h"
#endif

namespace {

// Unix permission bits; on Windows an access list of the user and SYSTEM alone, not the folder's.
bool restrict_to_owner(QSaveFile& file) {
#ifdef Q_OS_WIN
    return restrict_open_file_to_owner(file.handle());
#else
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

}  // namespace

void write_file_atomically(const QString& path, const QByteArray& content, bool owner_only) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered: a buffered QSaveFile drops a short write (full disk, size limit) without an error and
    // would commit a cut-off file. Writing the rest again reports the system's reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    // Restricted before the first byte is written, so the content is never readable by others.
    if (owner_only && !restrict_to_owner(file)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
    }
    qint64 written = 0;
    while (written < content.size()) {
        const qint64 chunk = file.write(content.constData() + written, content.size() - written);
        if (chunk <= 0) {
            break;
        }
        written += chunk;
    }
    if (written != content.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
    }
}
