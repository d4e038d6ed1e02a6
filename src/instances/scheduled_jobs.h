#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/server_process.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

class TimerScheduler;

// How one run of a job ended.
struct JobOutcome {
    int exit_code = 0;
    bool crashed = false;  // ended by a signal or a kill, so the exit code means nothing
};

// One run of a job that has been started. Destroying it ends the process if it still runs.
class JobRun {
  public:
    virtual ~JobRun() = default;
    // Asks the run to end and kills it a little later if it does not; its end is reported as usual.
    virtual void end() = 0;
    // Ends the run and waits for it (the manager's shutdown).
    virtual void end_and_wait() = 0;
};

// Starts the runs, so the schedule is tested with a scripted launcher.
class JobLauncher {
  public:
    using Finished = std::function<void(const JobOutcome&)>;

    virtual ~JobLauncher() = default;
    // Starts launch with both output channels appended to launch.log_path. finished is called on the
    // GUI thread once the run has ended (from the event loop, or within end_and_wait), never from within
    // start and never once the run is destroyed. Throws AppError when the program cannot be started.
    virtual std::unique_ptr<JobRun> start(const ServerLaunch& launch, Finished finished) = 0;
};

// The scheduled jobs of the running instances, keyed by instance index, on the GUI thread. A job runs
// first FIRST_RUN_DELAY_MS after its instance has started, then every interval. One run at a time: a run
// still going at the next due time makes that time pass without a run (the log says so); one still going
// at the time after that has taken twice the interval and is ended. Every run writes a time stamp line
// into the instance's jobs log, then its output; a failure adds the exit code.
class ScheduledJobs : public QObject {
    Q_OBJECT

  public:
    static constexpr int FIRST_RUN_DELAY_MS = 2000;
    static constexpr int MS_PER_MINUTE = 60 * 1000;

    ScheduledJobs(const AppLayout& layout, TimerScheduler& scheduler, JobLauncher& launcher);
    ~ScheduledJobs() override;

    // The instance at index has started: its job, if it has one, is scheduled with the record as it is
    // now. A job that breaks the rules (a hand-edited server.ini) is not scheduled; its log says why.
    void begin(int index, const Instance& inst);
    // The instance at index has stopped (or its workers failed): no more runs, and one still going is
    // ended. reason completes the log line "Lauf beendet: ...".
    void end(int index, const QString& reason);
    // The manager's shutdown: every run is ended and waited for.
    void end_all();
    // After the instance at index was deleted: its job goes as with end, those above move down by one.
    void remove_instance_index(int index);

    bool is_scheduled(int index) const { return schedules_.count(index) > 0; }
    // A run of index has been started and has not ended yet.
    bool is_running(int index) const;

  private:
    class Schedule;

    void arm(Schedule& schedule, int delay_ms);
    void due(Schedule& schedule);
    void start_run(Schedule& schedule);
    void run_finished(int run_id, const JobOutcome& outcome);
    // A run whose end has been reported is destroyed from the event loop, outside its own signal.
    void retire(std::unique_ptr<JobRun> run);

    AppLayout layout_;
    TimerScheduler& scheduler_;
    JobLauncher& launcher_;
    std::map<int, std::unique_ptr<Schedule>> schedules_;
    // Runs asked to end whose schedule is gone, by run id, until their end is reported.
    std::map<int, std::unique_ptr<JobRun>> ending_;
    std::vector<std::unique_ptr<JobRun>> retired_;
    int next_run_id_ = 1;
};
