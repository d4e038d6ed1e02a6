#include "platform/crash_dumps.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child, so the test process keeps its own limits: after the call the core limit is 0, soft and
// hard (it cannot be raised again), and the process is not dumpable. The exit code tells which failed.
TEST(CrashDumpsTest, AfterTheStartCodeNoCoreCanBeWritten) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        keep_memory_out_of_crash_dumps();
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) {
            ::_exit(1);
        }
        const rlimit raised{RLIM_INFINITY, RLIM_INFINITY};
        if (::geteuid() != 0 && ::setrlimit(RLIMIT_CORE, &raised) == 0) {
            ::_exit(2);
        }
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: core limit not 0, 2: raised again, 3: still dumpable";
}

}  // namespace
#endif
