#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <memory>

#include "instances/scheduled_jobs.h"
#include "platform/app_error.h"

// Records every job run it is asked for and lets the test decide when each ends. A run's state outlives
// the run, so a test sees whether it was asked to end and whether it was destroyed.
class ScriptedJobLauncher : public JobLauncher {
  public:
    struct RunState {
        ServerLaunch launch;
        Finished finished;
        int ends = 0;
        int waited_ends = 0;
        bool destroyed = false;
    };

    std::unique_ptr<JobRun> start(const ServerLaunch& launch, Finished finished) override {
        if (!refusal.isEmpty()) {
            throw AppError(refusal);
        }
        auto state = std::make_shared<RunState>();
        state->launch = launch;
        state->finished = std::move(finished);
        runs.append(state);
        return std::make_unique<Run>(state);
    }

    // Reports the end of run number (0: the first started); a run already destroyed must not be reported.
    void finish(int number, JobOutcome outcome = {}) {
        RunState& state = *runs.at(number);
        ASSERT_FALSE(state.destroyed) << "the end of a destroyed run was reported";
        state.finished(outcome);
    }

    QList<std::shared_ptr<RunState>> runs;
    // When set, every start fails with this message.
    QString refusal;

  private:
    class Run : public JobRun {
      public:
        explicit Run(std::shared_ptr<RunState> state) : state_(std::move(state)) {}
        ~Run() override { state_->destroyed = true; }
        void end() override { ++state_->ends; }
        void end_and_wait() override { ++state_->waited_ends; }

      private:
        std::shared_ptr<RunState> state_;
    };
};
