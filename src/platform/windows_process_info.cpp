#ifdef _WIN32

#include "platform/windows_process_info.h"

#include <windows.h>

std::wstring process_image_path(unsigned long process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) {
        return {};
    }
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    DWORD exit_code = 0;
    const bool running = GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
    const bool known = running && QueryFullProcessImageNameW(process, 0, path.data(), &size);
    CloseHandle(process);
    if (!known) {
        return {};
    }
    path.resize(size);
    return path;
}

bool terminate_process(unsigned long process_id) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id);
    if (process == nullptr) {
        return false;
    }
    const bool ended = TerminateProcess(process, 1) && WaitForSingleObject(process, 2000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool signal_named_event(const std::wstring& name) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr) {
        return false;
    }
    const bool set = SetEvent(event) != FALSE;
    CloseHandle(event);
    return set;
}

#endif
