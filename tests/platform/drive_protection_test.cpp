#include "platform/drive_protection.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

struct VolumeCase {
    const char* name;
    VolumeAnswer answer;
    DriveProtection expected;
};

void PrintTo(const VolumeCase& c, std::ostream* out) {
    *out << c.name;
}

class DriveProtectionOfVolume : public ::testing::TestWithParam<VolumeCase> {};

// Only a drive that answered, and answered without access lists, lets a secret be saved unprotected.
TEST_P(DriveProtectionOfVolume, OnlyAnAnswerWithoutPersistentAclsMeansNone) {
    EXPECT_EQ(drive_protection_of(GetParam().answer), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, DriveProtectionOfVolume,
    ::testing::Values(
        // NTFS: case-sensitive search, preserved names, Unicode, persistent ACLs, compression, streams ...
        VolumeCase{"ntfs", {true, 0x03E706FF}, DriveProtection::OwnerOnly},
        VolumeCase{"only_the_acl_flag", {true, 0x00000008}, DriveProtection::OwnerOnly},
        // FAT32 and exFAT: preserved names and Unicode at most, no access lists.
        VolumeCase{"fat32", {true, 0x00000206}, DriveProtection::None},
        VolumeCase{"exfat", {true, 0x00000006}, DriveProtection::None},
        VolumeCase{"no_flags_at_all", {true, 0}, DriveProtection::None},
        // A drive that could not be asked: the save must still fail where the restriction fails.
        VolumeCase{"unanswered", {false, 0}, DriveProtection::OwnerOnly},
        VolumeCase{"unanswered_with_stale_flags", {false, 0x00000206}, DriveProtection::OwnerOnly}),
    [](const auto& info) { return std::string(info.param.name); });

// The tests' own temporary drive keeps access lists (NTFS, wine's drives, any Unix file system), also for
// a file that does not exist yet.
TEST(SystemDriveProtection, TheTemporaryFolderAndAFileNotYetSavedThereAreProtected) {
    QTemporaryDir dir;
    EXPECT_EQ(system_drive_protection(dir.path()), DriveProtection::OwnerOnly);
    EXPECT_EQ(system_drive_protection(dir.filePath(QStringLiteral("vpn/neu.key"))),
              DriveProtection::OwnerOnly);
}

}  // namespace
