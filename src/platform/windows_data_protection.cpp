/*
 * Seals and unseals byte strings through one shared helper, which passes the same options in both
 * directions and copies the result out of the system's buffer.
 */
#ifdef _WIN32

#include "platform/windows_data_protection.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace {

std::optional<std::string> transform(const std::string& input, bool protect) {
    DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
    DATA_BLOB out{0, nullptr};
    // With UI forbidden, a call that would need a prompt fails instead.
    const BOOL ok =
        protect
            ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
            : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) {
        return std::nullopt;
    }
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // After unsealing, this buffer holds the plain text, so it is wiped before it is released. The
    // API allocated it, which is why LocalFree must release it.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

}  // namespace

std::optional<std::string> protect_for_current_user(const std::string& plain) {
    return transform(plain, true);
}

std::optional<std::string> unprotect_for_current_user(const std::string& sealed) {
    return transform(sealed, false);
}

#endif
