/*
 * Creates one job object on first use and assigns processes to it by id; the limit set on the job
 * does the later ending.
 */
#ifdef _WIN32

#include "platform/windows_child_job.h"

#include <windows.h>

namespace {

HANDLE make_kill_on_close_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // A job without this limit would end nothing, so it is discarded and reported as a failure.
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

// The static is initialised once, so a failed creation is not retried and later calls return false
// too.
bool add_to_kill_on_close_job(unsigned long process_id) {
    // Never closed: the handle goes with the process, and that closes the job.
    static const HANDLE job = make_kill_on_close_job();
    if (job == nullptr) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, process_id);
    if (process == nullptr) {
        return false;
    }
    const bool placed = AssignProcessToJobObject(job, process) != FALSE;
    // Closing this handle does not take the process out of the job.
    CloseHandle(process);
    return placed;
}

#endif
