#pragma once

#include <QString>
#include <functional>

// Whether a drive can keep a file to its owner. Windows' FAT32 and exFAT drives (USB sticks, SD cards)
// keep no access lists, so a secret saved there is readable by every account of the computer.
enum class DriveProtection { OwnerOnly, None };

// How a drive answered GetVolumeInformationW: whether it answered at all, and its file system flags.
struct VolumeAnswer {
    bool answered = false;
    unsigned long flags = 0;
};

// A drive that answered without FILE_PERSISTENT_ACLS keeps no access lists. One that could not be asked
// counts as protecting, so a failed restriction there stays an error rather than a silent save.
DriveProtection drive_protection_of(const VolumeAnswer& answer);

// The drive of the path as the system tells it. Off Windows always OwnerOnly: the Unix file systems the
// manager runs from all keep permission bits. One definition per system: drive_protection_posix.cpp and
// drive_protection_win.cpp.
DriveProtection system_drive_protection(const QString& path);

using DriveProtectionProbe = std::function<DriveProtection(const QString& path)>;

// Added to a status line after keys or the tunnel file were saved on a drive without access lists.
QString unprotected_drive_note(const QString& folder);
