/*
 * Carries out the system-specific steps of an atomic save with Qt and Win32 calls.
 */
#include <io.h>
#include <windows.h>

#include <QDir>

#include "platform/atomic_text_file_platform.h"
#include "platform/windows_owner_only.h"

bool open_new_file(QFile& file, QIODevice::OpenMode mode, bool owner_only) {
    // Permissions given at creation are not an access list here; restrict_file_to_owner sets that.
    Q_UNUSED(owner_only);
    return file.open(mode);
}

// The next Win32 call may overwrite the code, so ask before closing or removing the file.
QString last_system_reason() {
    return qt_error_string(int(GetLastError()));
}

bool restrict_file_to_owner(QFile& file) {
    return restrict_open_file_to_owner(file.handle());
}

bool sync_file_to_disk(QFile& file) {
    // QFile hands out a C runtime descriptor; FlushFileBuffers needs the Win32 handle behind it.
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
}

// Without MOVEFILE_REPLACE_EXISTING an existing target would make the move fail;
// MOVEFILE_WRITE_THROUGH holds the return back until the move is on the disk.
bool replace_file(const QString& temporary, const QString& target) {
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(temporary).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
