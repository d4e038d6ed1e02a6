#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include "platform/drive_protection.h"

DriveProtection system_drive_protection(const QString& path) {
    // The volume of the nearest existing folder: a file about to be saved does not exist yet.
    QFileInfo existing(path);
    while (!existing.exists() && !existing.isRoot() &&
           existing.absolutePath() != existing.absoluteFilePath()) {
        existing.setFile(existing.absolutePath());
    }
    const std::wstring native = QDir::toNativeSeparators(existing.absoluteFilePath()).toStdWString();
    wchar_t volume[MAX_PATH + 1] = {};
    VolumeAnswer answer;
    DWORD flags = 0;
    answer.answered = GetVolumePathNameW(native.c_str(), volume, MAX_PATH + 1) &&
                      GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
    answer.flags = flags;
    return drive_protection_of(answer);
}
