/*
 * Answers OwnerOnly for every path without asking the drive, so a failed restriction stays an
 * error.
 */
#include "platform/drive_protection.h"

DriveProtection system_drive_protection(const QString& path) {
    Q_UNUSED(path);
    return DriveProtection::OwnerOnly;
}
