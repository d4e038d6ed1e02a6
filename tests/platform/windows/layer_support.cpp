/*
 * Gives the Windows tests their shared helpers and the main function of a program that is both
 * test runner and child process. A test starts this same executable through start_process with a
 * role as first argument; wmain hands the arguments to run_helper_role, and only when no role
 * matches do the tests run. Roles report back through files, their output or their exit code.
 */
#include "layer_support.h"

#include <gtest/gtest.h>

#include <io.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/windows_child_job.h"
#include "platform/windows_console.h"

// The first call only measures and the second fills the buffer. Passing the length keeps embedded
// nulls and counts no terminator; empty text returns early because WideCharToMultiByte rejects a
// length of 0.
std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::filesystem::path this_program() {
    std::wstring path(32768, L'\0');
    // The call returns the number of characters written, so the resize cuts off the unused rest; a
    // failure returns 0 and gives an empty path.
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

HANDLE start_process(const std::wstring& command_line, HANDLE standard_output, DWORD creation_flags) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Handles are inherited only when an output is given, and that handle must itself be
    // inheritable or the child cannot write to it.
    if (standard_output != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = standard_output;
        startup.hStdError = standard_output;
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command line, so it gets a copy.
    std::wstring writable = command_line;
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, standard_output != nullptr,
                        creation_flags, nullptr, nullptr, &startup, &info)) {
        return nullptr;
    }
    CloseHandle(info.hThread);
    return info.hProcess;
}

bool process_ended_within(HANDLE process, DWORD milliseconds) {
    return WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
}

bool has_console() {
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(console);
    return true;
}

NonAsciiFolder::NonAsciiFolder() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep parallel runs and different tests apart. The object
    // must be created inside a running test, since there is no current test elsewhere.
    path_ = std::filesystem::temp_directory_path() /
            (L"Prüfung ÄÖÜ ß € 日本 " + std::to_wstring(GetCurrentProcessId()) + L" " +
             std::filesystem::path(test->name()).wstring());
    std::filesystem::create_directories(path_);
}

NonAsciiFolder::~NonAsciiFolder() {
    // The overload with an error code does not throw when a file is still open, which a destructor
    // must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool run_helper_role(int argc, wchar_t** argv, int& exit_code) {
    if (argc < 2) {
        return false;
    }
    const std::wstring role = argv[1];
    // With "--echo-arguments out.txt 7 a b" the file gets the lines a and b, and the exit code is
    // 7.
    if (role == ECHO_ARGUMENTS && argc >= 4) {
        std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary);
        for (int i = 4; i < argc; ++i) {
            out << utf8(argv[i]) << '\n';
        }
        exit_code = std::stoi(argv[3]);
        return true;
    }
    if (role == SLEEP) {
        Sleep(60000);
        exit_code = 0;
        return true;
    }
    if (role == HOLD_CHILD_IN_JOB && argc >= 3) {
        const HANDLE child = start_process(L"\"" + this_program().wstring() + L"\" " + SLEEP);
        if (child == nullptr || !add_to_kill_on_close_job(GetProcessId(child))) {
            exit_code = 3;
            return true;
        }
        // Written only after the child is in the job, so a reader that sees the id can rely on the
        // placement. This process then stays alive, as its end closes the job.
        std::ofstream(std::filesystem::path(argv[2])) << GetProcessId(child);
        Sleep(60000);
        exit_code = 0;
        return true;
    }
    if (role == PRINT_AFTER_ATTACH && argc >= 3) {
        attach_parent_console();
        std::fputs(utf8(argv[2]).c_str(), stdout);
        std::fflush(stdout);
        exit_code = 0;
        return true;
    }
    if (role == REPORT_AFTER_ATTACH && argc >= 3) {
        const HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
        attach_parent_console();
        std::fputs("Hilfe\n", stdout);
        std::fflush(stdout);
        const HANDLE after = GetStdHandle(STD_OUTPUT_HANDLE);
        const auto crt_after = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
        // The console is checked first, because an unchanged handle proves nothing if no attach
        // took place. "kept" needs both the Windows handle and the C runtime's stream to be as
        // before.
        const char* where = !has_console()                           ? "not attached"
                            : after == before && crt_after == before ? "kept"
                                                                     : "replaced";
        std::ofstream(std::filesystem::path(argv[2]), std::ios::binary) << where;
        exit_code = 0;
        return true;
    }
    if (role == REPORT_UNDER_OWN_CONSOLE && argc >= 3) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr);
        // Detached, the child starts with no console and can attach to the one of this process.
        const HANDLE child = start_process(
            L"\"" + this_program().wstring() + L"\" " + REPORT_AFTER_ATTACH + L" \"" + argv[2] + L"\"", nul,
            DETACHED_PROCESS);
        // The file type check also catches a NUL that failed to open, since an invalid handle is
        // no character device.
        exit_code =
            GetFileType(nul) == FILE_TYPE_CHAR && child != nullptr && process_ended_within(child, 10000) ? 0
                                                                                                         : 3;
        return true;
    }
    return false;
}

int wmain(int argc, wchar_t** argv) {
    int exit_code = 0;
    // Must come before the tests start, or a child started for a role would run the whole suite
    // itself.
    if (run_helper_role(argc, argv, exit_code)) {
        return exit_code;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
