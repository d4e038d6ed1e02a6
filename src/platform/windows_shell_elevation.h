#pragma once

// Plain-C++ layer over the Windows shell's elevated start, kept free of Qt so that it builds with any
// Windows tool chain. Only declared on Windows.
#ifdef _WIN32
#include <string>

struct ShellElevationResult {
    bool started = false;
    bool exit_code_known = false;
    unsigned long exit_code = 0;
};

ShellElevationResult shell_execute_runas(const std::wstring& file, const std::wstring& parameters,
                                         const std::wstring& directory, bool wait_for_exit);
#endif
