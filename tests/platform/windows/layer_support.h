#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "wine_check.h"

// The test program doubles as the child process the tests start: with one of these first arguments
// it plays a small role and ends instead of running the tests.
inline constexpr wchar_t ECHO_ARGUMENTS[] = L"--echo-arguments";  // <file> <exit code> <arguments...>
inline constexpr wchar_t SLEEP[] = L"--sleep";
inline constexpr wchar_t HOLD_CHILD_IN_JOB[] = L"--hold-child-in-job";    // <file for the child's id>
inline constexpr wchar_t PRINT_AFTER_ATTACH[] = L"--print-after-attach";  // <text>
// Attaches to the parent's console, prints a line and writes to the file whether standard output (the
// handle and the C runtime's stream) kept its target ("kept", "replaced"), or "not attached" when no
// console could be attached.
inline constexpr wchar_t REPORT_AFTER_ATTACH[] = L"--report-after-attach";  // <file>
// Starts REPORT_AFTER_ATTACH without a console and with its output sent to NUL, and waits for it.
inline constexpr wchar_t REPORT_UNDER_OWN_CONSOLE[] = L"--report-under-own-console";  // <file>

// Runs the role named by argv[1]; false when argv names none.
bool run_helper_role(int argc, wchar_t** argv, int& exit_code);

// A folder whose name needs UTF-16 (umlauts, the euro sign, CJK), removed with everything in it.
class NonAsciiFolder {
  public:
    NonAsciiFolder();
    ~NonAsciiFolder();
    NonAsciiFolder(const NonAsciiFolder&) = delete;
    NonAsciiFolder& operator=(const NonAsciiFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::filesystem::path this_program();
std::string read_file(const std::filesystem::path& path);
std::string utf8(const std::wstring& text);

// Starts a program and hands back its process handle (the caller closes it), or nullptr.
HANDLE start_process(const std::wstring& command_line, HANDLE standard_output = nullptr,
                     DWORD creation_flags = 0);
bool process_ended_within(HANDLE process, DWORD milliseconds);

// Whether the process is attached to a console: only then does CONOUT$ open.
bool has_console();
