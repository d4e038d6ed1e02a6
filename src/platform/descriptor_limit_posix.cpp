/*
 * Raises the soft descriptor limit towards the hard one, never lowers it, and ignores failures.
 */
#include <sys/resource.h>

#include <algorithm>

#include "platform/descriptor_limit.h"

void raise_descriptor_limit() {
    constexpr rlim_t CEILING = 65536;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    // A hard limit of 4096 gives 4096; 1048576 or an unlimited one gives 65536.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? CEILING : std::min(limit.rlim_max, CEILING);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
