#include "platform/atomic_text_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "platform/app_error.h"
#include "platform/atomic_text_file_platform.h"
#include "platform/drive_protection.h"

namespace {

AppError save_error(const QString& path, const QString& reason) {
    return AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
}

QString new_temporary_name(const QString& folder) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = folder + QLatin1Char('/') + INTERRUPTED_SAVE_PREFIX;
    for (int i = 0; i < 12; ++i) {
        name += QLatin1Char(LETTERS[QRandomGenerator::global()->bounded(int(sizeof LETTERS) - 1)]);
    }
    return name;
}

// A file of our own beside the target, created new so that nothing else can have it open. When it is to
// end up owner-only or to take over the target's permissions, it starts owner-only on Unix.
bool open_temporary(QFile& file, const QString& folder, bool start_owner_only) {
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered;
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.setFileName(new_temporary_name(folder));
        const bool opened = open_new_file(file, mode, start_owner_only);
        if (opened || !QFileInfo::exists(file.fileName())) {
            return opened;
        }
        // An unlikely clash of names: draw another one.
    }
    return false;
}

bool write_all(QFile& file, const QByteArray& content) {
    qint64 written = 0;
    while (written < content.size()) {
        const qint64 chunk = file.write(content.constData() + written, content.size() - written);
        if (chunk <= 0) {
            return false;
        }
        written += chunk;
    }
    return true;
}

}  // namespace

void write_file_atomically(const QString& path, const QByteArray& content, bool owner_only) {
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    const bool target_exists = QFileInfo::exists(path);
    // Unbuffered: a buffered file drops a short write (full disk, size limit) without an error and would
    // put a cut-off file in place. Writing the rest again reports the system's reason.
    QFile file;
    if (!open_temporary(file, folder, owner_only || target_exists)) {
        throw save_error(path, file.errorString());
    }
    const auto fail = [&](const QString& reason) {
        file.close();
        file.remove();
        return save_error(path, reason);
    };
    // Secrets are restricted before the first byte is written, so the content is never readable by
    // others; any other file keeps the permissions of the one it replaces. A drive without access lists
    // (FAT32, exFAT) cannot restrict: the secret is saved there unprotected, and the caller tells the user.
    if (owner_only && !restrict_file_to_owner(file) &&
        system_drive_protection(folder) == DriveProtection::OwnerOnly) {
        throw fail(last_system_reason());
    }
    if (!owner_only && target_exists && !file.setPermissions(QFile::permissions(path))) {
        throw fail(file.errorString());
    }
    if (!write_all(file, content)) {
        throw fail(file.errorString());
    }
    if (!sync_file_to_disk(file)) {
        throw fail(last_system_reason());
    }
    file.close();
    if (!replace_file(file.fileName(), path)) {
        const QString reason = last_system_reason();
        file.remove();
        throw save_error(path, reason);
    }
}

void remove_interrupted_saves(const QString& folder) {
    const QDir dir(folder);
    const QStringList names = dir.entryList({INTERRUPTED_SAVE_PREFIX + QLatin1Char('*')},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        QFile::remove(dir.filePath(name));
    }
}
