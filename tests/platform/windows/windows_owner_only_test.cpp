#include "platform/windows_owner_only.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "layer_support.h"

namespace {

std::vector<unsigned char> user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

// The file's rules: the current user and SYSTEM with full access, protected from inheritance, nothing
// else. wine keeps no protection flag and adds a read entry for Everyone that mirrors the Unix mode bits
// of the file; there only that entry is allowed beside ours.
void expect_owner_only(const std::filesystem::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    ASSERT_NE(dacl, nullptr);

    std::vector<unsigned char> system(SECURITY_MAX_SID_SIZE);
    DWORD system_size = static_cast<DWORD>(system.size());
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &system_size);
    std::vector<unsigned char> everyone(SECURITY_MAX_SID_SIZE);
    DWORD everyone_size = static_cast<DWORD>(everyone.size());
    CreateWellKnownSid(WinWorldSid, nullptr, everyone.data(), &everyone_size);
    std::vector<unsigned char> user = user_sid();
    bool has_user = false;
    bool has_system = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        const PSID sid = &allowed->SidStart;
        if (EqualSid(sid, user.data()) || EqualSid(sid, system.data())) {
            has_user = has_user || EqualSid(sid, user.data());
            has_system = has_system || EqualSid(sid, system.data());
            EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
        } else {
            EXPECT_TRUE(running_under_wine() && EqualSid(sid, everyone.data())) << "an entry beside ours";
        }
    }
    EXPECT_TRUE(has_user);
    EXPECT_TRUE(has_system);
    if (!running_under_wine()) {
        EXPECT_TRUE(control & SE_DACL_PROTECTED);
    }
    LocalFree(descriptor);
}

TEST(OwnerOnly, AFileByPathKeepsOnlyTheUserAndSystem) {
    NonAsciiFolder folder;
    const std::filesystem::path file = folder.path() / L"geheim ä.key";
    std::ofstream(file) << "secret";
    ASSERT_TRUE(restrict_file_to_owner(file.wstring()));
    expect_owner_only(file);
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
    expect_owner_only(file);
}

TEST(OwnerOnly, AMissingFileFails) {
    NonAsciiFolder folder;
    EXPECT_FALSE(restrict_file_to_owner((folder.path() / L"fehlt").wstring()));
    EXPECT_FALSE(restrict_open_file_to_owner(-1));
}

}  // namespace
