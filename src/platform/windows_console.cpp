#ifdef _WIN32

#include "platform/windows_console.h"

#include <windows.h>

#include <cstdio>

namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// Whether the stream already goes somewhere other than a console: a file, a pipe, or a character device
// that is no console, such as NUL ("--help > NUL"). Only certain for character devices once the console
// is attached, since a console handle may not count as one before.
bool has_own_target(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
        case FILE_TYPE_PIPE:
            return true;
        case FILE_TYPE_CHAR:
            return !is_console(handle);
        default:
            return false;
    }
}

bool is_file_or_pipe(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

void point_at_console(FILE* stream, DWORD which) {
    std::fflush(stream);
    if (std::freopen("CONOUT$", "w", stream) != nullptr) {
        SetStdHandle(which,
                     CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    }
}

}  // namespace

void attach_parent_console() {
    if (is_file_or_pipe(STD_OUTPUT_HANDLE) && is_file_or_pipe(STD_ERROR_HANDLE)) {
        return;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    if (!has_own_target(STD_OUTPUT_HANDLE)) {
        point_at_console(stdout, STD_OUTPUT_HANDLE);
    }
    if (!has_own_target(STD_ERROR_HANDLE)) {
        point_at_console(stderr, STD_ERROR_HANDLE);
    }
}

#endif
