#pragma once

#include "instances/scheduled_jobs.h"

// The real job runs: the PHP CLI as a server child (a process group of its own, ended with the manager),
// its output appended to the jobs log. An end asks the group to end and kills it END_GRACE_MS later; a run
// that has ended takes the children it left behind with it, so a job leaves nothing running.
class ServerJobLauncher : public JobLauncher {
  public:
    static constexpr int END_GRACE_MS = 3000;
    static constexpr int KILL_WAIT_MS = 2000;

    std::unique_ptr<JobRun> start(const ServerLaunch& launch, Finished finished) override;
};
