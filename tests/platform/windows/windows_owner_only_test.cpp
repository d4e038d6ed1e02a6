#include "platform/windows_owner_only.h"

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <fstream>

#include "layer_support.h"
#include "owner_only_rules.h"

namespace {

TEST(OwnerOnly, AFileByPathKeepsOnlyTheUserAndSystem) {
    NonAsciiFolder folder;
    const std::filesystem::path file = folder.path() / L"geheim ä.key";
    std::ofstream(file) << "secret";
    ASSERT_TRUE(restrict_file_to_owner(file.wstring()));
    EXPECT_EQ(owner_only_problem(file.wstring()), "");
    EXPECT_EQ(read_file(file), "secret");
}

TEST(OwnerOnly, AnOpenFileIsRestrictedBeforeItsContentIsWritten) {
    NonAsciiFolder folder;
    const std::filesystem::path file = folder.path() / L"private €.key";
    const int descriptor = _wopen(file.c_str(), _O_CREAT | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(descriptor, 0);
    EXPECT_TRUE(restrict_open_file_to_owner(descriptor));
    EXPECT_EQ(_write(descriptor, "key", 3), 3);
    _close(descriptor);
    EXPECT_EQ(owner_only_problem(file.wstring()), "");
}

// The check the manager's tests rely on must see a file that kept its folder's rules. wine gives every new
// file the user and SYSTEM with full access and a read entry for Everyone, just what a restricted file
// shows there, so only Windows tells the two apart.
TEST(OwnerOnly, AFileAsCreatedIsNotOwnerOnly) {
    if (running_under_wine()) {
        GTEST_SKIP() << "wine shows a new file's rules as those of a restricted one";
    }
    NonAsciiFolder folder;
    const std::filesystem::path file = folder.path() / L"offen.txt";
    std::ofstream(file) << "open";
    EXPECT_NE(owner_only_problem(file.wstring()), "");
}

TEST(OwnerOnly, AMissingFileFails) {
    NonAsciiFolder folder;
    EXPECT_FALSE(restrict_file_to_owner((folder.path() / L"fehlt").wstring()));
    EXPECT_FALSE(restrict_open_file_to_owner(-1));
}

}  // namespace
