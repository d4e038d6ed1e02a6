/*
 * Sets both core size limits to zero and, on Linux, clears the process's dumpable flag.
 */
#include <sys/resource.h>

#include "platform/crash_dumps.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

void keep_memory_out_of_crash_dumps() {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}
