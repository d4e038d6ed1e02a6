#include <windows.h>

#include "platform/crash_dumps.h"

namespace {

// Runs in place of the system's handler, which would hand the process to Windows Error Reporting.
LONG WINAPI end_without_report(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void keep_memory_out_of_crash_dumps() {
    // Children inherit the error mode: a crashed server then ends instead of waiting at a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_without_report);
}
