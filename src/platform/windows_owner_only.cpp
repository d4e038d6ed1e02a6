/*
 * Gives a file an access list with exactly two entries, built from the SID in the process token
 * and the well-known system SID. The descriptor variant only finds the path of the open file and
 * then takes the same way by name.
 */
#ifdef _WIN32

#include "platform/windows_owner_only.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <io.h>
// clang-format on

#include <vector>

namespace {

std::vector<unsigned char> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    // This call is meant to fail; it only reports the size needed. If size stays 0, ok below
    // becomes false.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok) {
        return {};
    }
    // The SID pointer leads into buffer, which ends with this function, so the SID itself is
    // copied out.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) {
        return {};
    }
    return copy;
}

}  // namespace

bool restrict_file_to_owner(const std::wstring& path) {
    std::vector<unsigned char> user = current_user_sid();
    if (user.empty()) {
        return false;
    }
    std::vector<unsigned char> system(SECURITY_MAX_SID_SIZE);
    DWORD system_size = static_cast<DWORD>(system.size());
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &system_size)) {
        return false;
    }

    EXPLICIT_ACCESS_W entries[2]{};
    // The entries refer to these SIDs by pointer, so user and system must live until the list is
    // built.
    PSID sids[2] = {user.data(), system.data()};
    for (int i = 0; i < 2; ++i) {
        entries[i].grfAccessPermissions = GENERIC_ALL;
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = NO_INHERITANCE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_USER;
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    if (SetEntriesInAclW(2, entries, nullptr, &acl) != ERROR_SUCCESS) {
        return false;
    }
    // The protected flag is what cuts off inheritance; without it the folder's entries would be
    // merged in again. Owner and group are passed as null and stay unchanged.
    const DWORD result = SetNamedSecurityInfoW(
        const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return result == ERROR_SUCCESS;
}

bool restrict_open_file_to_owner(int descriptor) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    // On success the length excludes the terminating null, otherwise it is the size needed
    // including it. A path of 300 characters returns 301, the buffer grows to 302, and the second
    // call returns 300.
    if (length >= path.size()) {
        path.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    // Still too long here means the path grew between the two calls.
    if (length == 0 || length >= path.size()) {
        return false;
    }
    path.resize(length);
    return restrict_file_to_owner(path);
}

#endif
