/*
 * Looks up, lists, ends and signals other processes; each call opens its own handle with just the
 * rights it needs and closes it before returning, so nothing is kept between calls.
 */
#ifdef _WIN32

#include "platform/windows_process_info.h"

#include <windows.h>

#include <tlhelp32.h>

std::wstring process_image_path(unsigned long process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) {
        return {};
    }
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    DWORD exit_code = 0;
    // An ended process can still be opened while someone holds a handle to it, so the exit code is
    // checked too.
    const bool running = GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
    // size goes in as the capacity and comes back as the length without the terminating null, to
    // which path is cut below.
    const bool known = running && QueryFullProcessImageNameW(process, 0, path.data(), &size);
    CloseHandle(process);
    if (!known) {
        return {};
    }
    path.resize(size);
    return path;
}

std::vector<unsigned long> child_process_list(unsigned long process_id) {
    std::vector<unsigned long> children;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return children;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Direct children only. The second test keeps a process listed as its own parent out of
        // the result, as with id 0.
        if (entry.th32ParentProcessID == process_id && entry.th32ProcessID != process_id) {
            children.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return children;
}

bool terminate_process(unsigned long process_id) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id);
    if (process == nullptr) {
        return false;
    }
    // TerminateProcess only starts the ending, so the wait, which needs the SYNCHRONIZE right,
    // confirms it. After two seconds the answer is false, though the process may still end later.
    const bool ended = TerminateProcess(process, 1) && WaitForSingleObject(process, 2000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool signal_named_event(const std::wstring& name) {
    // Opens an existing event and never creates one, so a missing server is noticed.
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr) {
        return false;
    }
    const bool set = SetEvent(event) != FALSE;
    CloseHandle(event);
    return set;
}

#endif
