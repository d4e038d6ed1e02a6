/*
 * Decides from a volume's answer whether files there can be kept to their owner, and words the
 * German warning for a drive where they cannot.
 */
#include "platform/drive_protection.h"

#include <QDir>

namespace {

// FILE_PERSISTENT_ACLS of winnt.h, named here so the decision is tested on every system.
constexpr unsigned long VOLUME_KEEPS_ACCESS_LISTS = 0x00000008;

}  // namespace

DriveProtection drive_protection_of(const VolumeAnswer& answer) {
    // The flags count only after an answer: answered with flags 0 gives None, while unanswered
    // with the same 0 gives OwnerOnly.
    if (answer.answered && (answer.flags & VOLUME_KEEPS_ACCESS_LISTS) == 0) {
        return DriveProtection::None;
    }
    return DriveProtection::OwnerOnly;
}

QString unprotected_drive_note(const QString& folder) {
    return QStringLiteral(
               " (Achtung: Das Laufwerk von %1 kennt keine Zugriffsrechte (FAT32 oder exFAT). Der "
               "WireGuard-Schlüssel und die Tunnel-Datei sind dort für jedes Konto dieses Computers "
               "lesbar. Den Programmordner besser auf ein NTFS-Laufwerk legen.)")
        .arg(QDir::toNativeSeparators(folder));
}
