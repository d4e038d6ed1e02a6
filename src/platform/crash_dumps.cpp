#include "platform/crash_dumps.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

#ifdef _WIN32
namespace {

// Runs in place of the system's handler, which would hand the process to Windows Error Reporting.
LONG WINAPI end_without_report(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

void keep_memory_out_of_crash_dumps() {
#ifdef _WIN32
    // Children inherit the error mode: a crashed server then ends instead of waiting at a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_without_report);
#else
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
#endif
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}
