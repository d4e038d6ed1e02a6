/*
 * Judges a file's access list and names the first rule it breaks as text that a failing test can
 * print. owner_only_problem reads the list and its control flags, and rules_problem walks the
 * entries, comparing each account with the current user and SYSTEM. Under wine two rules are
 * relaxed.
 */
#include "owner_only_rules.h"

#include "wine_check.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <vector>

namespace {

// The first GetTokenInformation call fails on purpose and only reports the size. The SID lies
// inside the buffer, so its bytes are copied out before the buffer goes.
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

std::vector<unsigned char> well_known_sid(WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    CreateWellKnownSid(type, nullptr, sid.data(), &size);
    return sid;
}

std::string rules_problem(PACL dacl, SECURITY_DESCRIPTOR_CONTROL control) {
    // A missing list grants everyone access, while an empty one grants nobody any; the empty one
    // passes here and ends below as "no entry for the user".
    if (dacl == nullptr) {
        return "no access list: everyone may open the file";
    }
    const std::vector<unsigned char> user = user_sid();
    std::vector<unsigned char> system = well_known_sid(WinLocalSystemSid);
    std::vector<unsigned char> everyone = well_known_sid(WinWorldSid);
    bool has_user = false;
    bool has_system = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            return "an entry that cannot be read";
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return "an entry that is no grant";
        }
        // The SID is stored inside the entry, starting at this field, so its address serves as the
        // SID pointer.
        const PSID sid = &allowed->SidStart;
        const bool is_user = EqualSid(sid, const_cast<unsigned char*>(user.data()));
        const bool is_system = EqualSid(sid, system.data());
        if (is_user || is_system) {
            has_user = has_user || is_user;
            has_system = has_system || is_system;
            // All bits of full access must be set; comparing with non-zero would let a read-only
            // grant pass.
            if ((allowed->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS) {
                return is_user ? "the user lacks full access" : "SYSTEM lacks full access";
            }
        } else if (!(running_under_wine() && EqualSid(sid, everyone.data()))) {
            return "an entry for another account";
        }
    }
    // Checked after the loop, since the two entries may come in either order.
    if (!has_user || !has_system) {
        return !has_user ? "no entry for the user" : "no entry for SYSTEM";
    }
    if (!running_under_wine() && !(control & SE_DACL_PROTECTED)) {
        return "the folder's rules are inherited";
    }
    return {};
}

}  // namespace

std::string owner_only_problem(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "the access list cannot be read";
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // The list points into the descriptor, so it must be judged before the descriptor is freed.
    const std::string problem = rules_problem(dacl, control);
    LocalFree(descriptor);
    return problem;
}
