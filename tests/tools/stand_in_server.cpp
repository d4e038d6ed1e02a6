// A server for the Windows tests, where no shell script can stand in for one.
//   stand_in_server --until <file>  prints "ready" and runs until the file exists, then ends with 0; so a
//                                   test can ask it to end as a server's own end request would.
//   copied under another name       plays the program by the plan in "<its path>.plan": "<exit code>
//                                   <first runs ms> <later runs ms>". Each of the first four runs claims a
//                                   slot by creating "<its path>.run<n>" exclusively and ends with the exit
//                                   code after the first time; every later run after the later time. A
//                                   first time below 0 lasts until "<its path>.started" exists. So a
//                                   php-cgi that lives through its start and then ends at once is played
//                                   without a shell.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int FIRST_RUN_SLOTS = 4;
// A stand-in that nobody stops ends by itself, so no test leaves one behind.
constexpr auto LONGEST_RUN = std::chrono::minutes(10);

std::filesystem::path this_program() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// Whether the file came within LONGEST_RUN.
bool wait_for(const std::filesystem::path& file) {
    const auto end = std::chrono::steady_clock::now() + LONGEST_RUN;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(file)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int run_until(const std::filesystem::path& file) {
    std::printf("ready\n");
    std::fflush(stdout);
    return wait_for(file) ? 0 : 3;
}

bool claim(const std::filesystem::path& slot) {
    const HANDLE file = CreateFileW(slot.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

int follow_plan(const std::filesystem::path& program) {
    int exit_code = 0;
    int first_runs_ms = 0;
    int later_runs_ms = 0;
    std::ifstream plan(std::filesystem::path(program.wstring() + L".plan"));
    if (!(plan >> exit_code >> first_runs_ms >> later_runs_ms)) {
        std::fprintf(stderr, "no plan beside %ls\n", program.c_str());
        return 2;
    }
    int wait_ms = later_runs_ms;
    for (int slot = 1; slot <= FIRST_RUN_SLOTS; ++slot) {
        if (claim(program.wstring() + L".run" + std::to_wstring(slot))) {
            wait_ms = first_runs_ms;
            break;
        }
    }
    if (wait_ms < 0) {
        wait_for(program.wstring() + L".started");
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }
    return exit_code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--until") {
        return run_until(argv[2]);
    }
    return follow_plan(this_program());
}
