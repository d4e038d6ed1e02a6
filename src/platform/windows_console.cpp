#ifdef _WIN32

#include "platform/windows_console.h"

#include <windows.h>

#include <cstdio>

namespace {

bool is_redirected(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

}  // namespace

void attach_parent_console() {
    const bool output_redirected = is_redirected(STD_OUTPUT_HANDLE);
    const bool error_redirected = is_redirected(STD_ERROR_HANDLE);
    if (output_redirected && error_redirected) {
        return;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    if (!output_redirected) {
        std::fflush(stdout);
        if (std::freopen("CONOUT$", "w", stdout) != nullptr) {
            SetStdHandle(STD_OUTPUT_HANDLE,
                         CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        }
    }
    if (!error_redirected) {
        std::fflush(stderr);
        if (std::freopen("CONOUT$", "w", stderr) != nullptr) {
            SetStdHandle(STD_ERROR_HANDLE,
                         CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        }
    }
}

#endif
