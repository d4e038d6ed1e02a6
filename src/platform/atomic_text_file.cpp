#include "platform/atomic_text_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>

#include "platform/app_error.h"

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>

#include "platform/windows_owner_only.h"
#else
#include <unistd.h>
#include <cstdio>
#endif

namespace {

#ifndef Q_OS_WIN
constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
#endif

AppError save_error(const QString& path, const QString& reason) {
    return AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
}

// The reason of the last failed system call of this thread.
QString last_system_reason() {
#ifdef Q_OS_WIN
    return qt_error_string(int(GetLastError()));
#else
    return qt_error_string(errno);
#endif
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
#ifdef Q_OS_WIN
        Q_UNUSED(start_owner_only);
        const bool opened = file.open(mode);
#else
        const bool opened = start_owner_only ? file.open(mode, OWNER_ONLY) : file.open(mode);
#endif
        if (opened || !QFileInfo::exists(file.fileName())) {
            return opened;
        }
        // An unlikely clash of names: draw another one.
    }
    return false;
}

bool restrict_to_owner(QFile& file) {
#ifdef Q_OS_WIN
    return restrict_open_file_to_owner(file.handle());
#else
    return file.setPermissions(OWNER_ONLY);
#endif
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

// The content on the disk before the name points to it, so a power cut cannot leave an empty file under
// the final name.
bool sync_to_disk(QFile& file) {
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Puts the file under the target's name in one step; the target is replaced whole or not at all.
bool replace_target(const QString& temporary, const QString& target) {
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(temporary).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    return std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0;
#endif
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
    // others; any other file keeps the permissions of the one it replaces.
    if (owner_only && !restrict_to_owner(file)) {
        throw fail(last_system_reason());
    }
    if (!owner_only && target_exists && !file.setPermissions(QFile::permissions(path))) {
        throw fail(file.errorString());
    }
    if (!write_all(file, content)) {
        throw fail(file.errorString());
    }
    if (!sync_to_disk(file)) {
        throw fail(last_system_reason());
    }
    file.close();
    if (!replace_target(file.fileName(), path)) {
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
