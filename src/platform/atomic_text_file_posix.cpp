/*
 * Carries out the system-specific steps of an atomic save with Qt and POSIX calls.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/atomic_text_file_platform.h"

namespace {

constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

// Passing the permissions to open itself leaves no moment at which the new file has wider ones.
bool open_new_file(QFile& file, QIODevice::OpenMode mode, bool owner_only) {
    return owner_only ? file.open(mode, OWNER_ONLY) : file.open(mode);
}

// Later calls may overwrite errno, so ask before closing or removing the file.
QString last_system_reason() {
    return qt_error_string(errno);
}

bool restrict_file_to_owner(QFile& file) {
    return file.setPermissions(OWNER_ONLY);
}

bool sync_file_to_disk(QFile& file) {
    return ::fsync(file.handle()) == 0;
}

// rename swaps the name atomically only within one file system, which is why the temporary file
// sits beside its target.
bool replace_file(const QString& temporary, const QString& target) {
    return std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0;
}
