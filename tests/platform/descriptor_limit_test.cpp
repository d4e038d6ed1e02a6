#include "platform/descriptor_limit.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child with a low soft limit, so the test process keeps its own: afterwards the soft limit is the
// hard one (or the ceiling), and the hard one is unchanged.
TEST(DescriptorLimitTest, SoftLimitRisesToTheHardLimitUpToTheCeiling) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit before{};
        ::getrlimit(RLIMIT_NOFILE, &before);
        before.rlim_cur = 256;
        if (before.rlim_max < 256 || ::setrlimit(RLIMIT_NOFILE, &before) != 0) {
            ::_exit(1);
        }
        raise_descriptor_limit();
        rlimit after{};
        ::getrlimit(RLIMIT_NOFILE, &after);
        const rlim_t expected =
            before.rlim_max == RLIM_INFINITY || before.rlim_max > 65536 ? 65536 : before.rlim_max;
        ::_exit(after.rlim_cur == expected && after.rlim_max == before.rlim_max ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
#endif
