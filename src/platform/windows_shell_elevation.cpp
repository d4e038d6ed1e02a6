/*
 * Starts a program through the shell's runas verb with a hidden window and, on request, blocks
 * until it ends and reports its exit code.
 */
#include "platform/windows_shell_elevation.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

ShellElevationResult shell_execute_runas(const std::wstring& file, const std::wstring& parameters,
                                         const std::wstring& directory, bool wait_for_exit) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Without this flag the shell hands back no process handle, and there would be nothing to wait
    // on or to close.
    info.fMask = wait_for_exit ? SEE_MASK_NOCLOSEPROCESS : 0;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_HIDE;

    ShellElevationResult result;
    if (!ShellExecuteExW(&info)) {
        return result;
    }
    result.started = true;
    // A start can succeed without a process handle; started is then true while exit_code_known
    // stays false, so an exit_code of 0 alone proves nothing.
    if (wait_for_exit && info.hProcess != nullptr) {
        WaitForSingleObject(info.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(info.hProcess, &code)) {
            result.exit_code_known = true;
            result.exit_code = code;
        }
        CloseHandle(info.hProcess);
    }
    return result;
}
#endif
