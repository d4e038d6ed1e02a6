/*
 * Runs the scheduled PHP jobs of started instances. begin checks the job and arms a first timer;
 * due then re-arms itself at each interval and starts a run, lets the time pass or ends a run that
 * takes too long. A run moves from its Schedule to retired_ once its end is reported, or by way of
 * ending_ if the schedule goes first. Runs are matched by run id rather than by instance index,
 * since indexes shift when an instance is deleted.
 */
#include "instances/scheduled_jobs.h"

#include <QDebug>
#include <QMetaObject>

#include "instances/safe_name.h"
#include "instances/scheduled_job_rules.h"
#include "php/php_ini_settings.h"
#include "php/php_runtime.h"
#include "platform/app_error.h"
#include "platform/timer_scheduler.h"
#include "platform/timestamps.h"
#include "settings/app_paths.h"

namespace {

const QString TIMER_NAME = QStringLiteral("scheduled_job");

// A log that cannot be written must not stop the schedule; the run's own output fails loudly enough.
void write_log(const QString& log_path, const QString& line) {
    try {
        append_to_log(log_path, QStringLiteral("--- %1 %2 ---\n").arg(log_timestamp(), line));
    } catch (const AppError& error) {
        qWarning().noquote() << error.message();
    }
}

}  // namespace

// The job of one running instance. It is the context of its timers, so they go with it.
class ScheduledJobs::Schedule : public QObject {
  public:
    QString script;
    int interval_minutes = 0;
    ServerLaunch launch;
    std::unique_ptr<JobRun> run;
    int run_id = 0;
    // The run has let one due time pass; at the next it is ended.
    bool passed_a_due_time = false;
    // Its end for the time it took has been asked for.
    bool ending = false;
};

ScheduledJobs::ScheduledJobs(const AppLayout& layout, TimerScheduler& scheduler, JobLauncher& launcher)
    : layout_(layout), scheduler_(scheduler), launcher_(launcher) {}

ScheduledJobs::~ScheduledJobs() {
    end_all();
}

bool ScheduledJobs::is_running(int index) const {
    const auto it = schedules_.find(index);
    return it != schedules_.end() && it->second->run != nullptr;
}

void ScheduledJobs::begin(int index, const Instance& inst) {
    // Comes before the check for a job, so that a restart without one also drops the old schedule
    // and its timers.
    end(index, QStringLiteral("die Instanz wurde neu gestartet."));
    if (!has_scheduled_job(inst)) {
        return;
    }
    const QString log_path = instance_jobs_log_path(layout_, inst.name);
    const QString webroot = resolve_app_path(layout_, inst.webroot);
    QString problem = job_script_problem(webroot, inst.job_script);
    if (problem.isEmpty() && (inst.job_interval < JOB_INTERVAL_MIN || inst.job_interval > JOB_INTERVAL_MAX)) {
        problem = job_interval_message();
    }
    // The workers could not have started with settings that do not read; the job gets the same.
    const PhpSettingsReading settings = read_php_settings(inst.php_settings);
    if (problem.isEmpty()) {
        problem = settings.problem;
    }
    if (!problem.isEmpty()) {
        write_log(log_path, QStringLiteral("Aufgabe nicht eingeplant: %1").arg(problem));
        return;
    }
    auto schedule = std::make_unique<Schedule>();
    schedule->script = inst.job_script;
    schedule->interval_minutes = inst.job_interval;
    schedule->launch = php_job_launch(layout_, job_script_path(webroot, inst.job_script), webroot,
                                      instance_php_log_path(layout_, inst.name), settings.settings);
    schedule->launch.log_path = log_path;
    // The map takes over the pointer, not the object, so this reference stays valid after the
    // move.
    Schedule& armed = *schedule;
    schedules_[index] = std::move(schedule);
    arm(armed, FIRST_RUN_DELAY_MS);
}

void ScheduledJobs::arm(Schedule& schedule, int delay_ms) {
    // The callback holds a reference to the Schedule, which is also the timer's context. The
    // object lives on the heap, so its address survives remove_instance_index moving the pointers
    // to another map.
    scheduler_.single_shot(delay_ms, TIMER_NAME, &schedule, [this, &schedule] { due(schedule); });
}

void ScheduledJobs::due(Schedule& schedule) {
    // Armed before anything else, so the schedule goes on whether the run starts, fails or is
    // skipped. The largest interval, 1440 minutes, gives 86,400,000 ms, which fits an int.
    arm(schedule, schedule.interval_minutes * MS_PER_MINUTE);
    if (!schedule.run) {
        start_run(schedule);
        return;
    }
    // With an interval of 10, a run begun at minute 0 is let pass at minute 10 and ended at minute
    // 20. If it is still there at minute 30, ending is set and only the skipped time is logged.
    if (schedule.passed_a_due_time && !schedule.ending) {
        write_log(schedule.launch.log_path,
                  QStringLiteral("Lauf nach %1 Minuten beendet: er hat länger als zwei Intervalle gedauert.")
                      .arg(2 * schedule.interval_minutes));
        schedule.ending = true;
        schedule.run->end();
        return;
    }
    schedule.passed_a_due_time = true;
    write_log(schedule.launch.log_path, QStringLiteral("Kein neuer Lauf: der vorige läuft noch."));
}

void ScheduledJobs::start_run(Schedule& schedule) {
    write_log(schedule.launch.log_path, QStringLiteral("Lauf von %1").arg(schedule.script));
    // The callback needs the id before start returns, so it is captured by value. A failed start
    // uses up its id, which does no harm as ids only have to differ.
    const int run_id = next_run_id_++;
    try {
        schedule.run = launcher_.start(
            schedule.launch, [this, run_id](const JobOutcome& outcome) { run_finished(run_id, outcome); });
    } catch (const AppError& error) {
        write_log(schedule.launch.log_path,
                  QStringLiteral("Lauf konnte nicht gestartet werden: %1").arg(error.message()));
        return;
    }
    // Set after start has returned, which is early enough because finished is not called from
    // within start. If start throws, run stays null and the next due time tries again.
    schedule.run_id = run_id;
    schedule.passed_a_due_time = false;
    schedule.ending = false;
}

void ScheduledJobs::run_finished(int run_id, const JobOutcome& outcome) {
    if (const auto ending = ending_.find(run_id); ending != ending_.end()) {
        // Its end was asked for and logged then.
        retire(std::move(ending->second));
        ending_.erase(ending);
        return;
    }
    for (auto& [index, schedule] : schedules_) {
        if (schedule->run && schedule->run_id == run_id) {
            // A run ended for the time it took has said so already.
            if (!schedule->ending && outcome.crashed) {
                write_log(
                    schedule->launch.log_path,
                    QStringLiteral("Lauf abgebrochen: PHP wurde von außen beendet oder ist abgestürzt."));
            } else if (!schedule->ending && outcome.exit_code != 0) {
                write_log(schedule->launch.log_path,
                          QStringLiteral("Lauf endete mit Exit-Code %1.").arg(outcome.exit_code));
            }
            // Leaves run null, so is_running turns false and the next due time may start a new
            // run.
            retire(std::move(schedule->run));
            return;
        }
    }
}

void ScheduledJobs::end(int index, const QString& reason) {
    const auto it = schedules_.find(index);
    if (it == schedules_.end()) {
        return;
    }
    // Keeps the Schedule alive until this method returns, although it has left the map; its timers
    // go with it.
    std::unique_ptr<Schedule> schedule = std::move(it->second);
    schedules_.erase(it);
    if (schedule->run) {
        write_log(schedule->launch.log_path, QStringLiteral("Lauf beendet: %1").arg(reason));
        // The reference is taken before the pointer moves. The run is in ending_ before it is
        // asked to end, so run_finished finds it there when the end is reported.
        JobRun& run = *schedule->run;
        ending_[schedule->run_id] = std::move(schedule->run);
        run.end();
    }
}

void ScheduledJobs::end_all() {
    while (!schedules_.empty()) {
        end(schedules_.begin()->first, QStringLiteral("der Manager wird beendet."));
    }
    // Taken out first: a run that ends while it is waited for reports to no one.
    std::map<int, std::unique_ptr<JobRun>> ending = std::move(ending_);
    ending_.clear();
    for (auto& [run_id, run] : ending) {
        run->end_and_wait();
    }
}

void ScheduledJobs::remove_instance_index(int index) {
    end(index, QStringLiteral("die Instanz wurde gelöscht."));
    // The deleted index is already gone, so no two keys meet: with 1 deleted, the keys 0, 2, 3
    // become 0, 1, 2. ending_ needs no shift, as it is keyed by run id.
    std::map<int, std::unique_ptr<Schedule>> shifted;
    for (auto& [key, schedule] : schedules_) {
        shifted[key > index ? key - 1 : key] = std::move(schedule);
    }
    schedules_ = std::move(shifted);
}

void ScheduledJobs::retire(std::unique_ptr<JobRun> run) {
    retired_.push_back(std::move(run));
    // Only the first run put in queues the clearing; those added before the event loop gets to it
    // are destroyed by the same call.
    if (retired_.size() == 1) {
        QMetaObject::invokeMethod(
            this, [this] { retired_.clear(); }, Qt::QueuedConnection);
    }
}
