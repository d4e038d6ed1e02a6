/*
 * Runs scheduled jobs end to end: an instance is started through InstanceControl, a real timer
 * launches the PHP CLI on www/bin/job.php, and the tests judge the run by the files it leaves, the
 * jobs log and the state of its processes. The fixture adds ScheduledJobs, InstanceTable and
 * InstanceControl on top of ServingStack's pool and Caddy. Timers fire only while the event loop
 * turns, so the tests wait with QTest::qWaitFor, which processes events between its checks.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "instances/instance_control.h"
#include "instances/instance_logic_fixture.h"
#include "instances/job_process.h"
#include "instances/safe_name.h"
#include "instances/scheduled_jobs.h"
#include "instances/serving_stack.h"
#include "logs/log_sources.h"
#include "platform/atomic_text_file.h"
#include "platform/timer_scheduler.h"
#include "support/instance_commands_done.h"
#include "support/process_probe.h"

namespace {

// The job's first run comes a moment after the start; give it room on a busy machine.
constexpr int RUN_WAIT_MS = ScheduledJobs::FIRST_RUN_DELAY_MS + 15000;

// The whole chain the window uses: starts and stops through the instance control, the real PHP CLI on
// real timers.
class ScheduledJobReal : public ServingStack {
  protected:
    void SetUp() override {
        ServingStack::SetUp();
        // A failure or skip in the base SetUp returns only from that function. Without this check
        // the lines below would dereference a pool and a Caddy that were never created.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        jobs = std::make_unique<ScheduledJobs>(app.layout(), qt_timer_scheduler(), launcher);
        table = std::make_unique<InstanceTable>(instances, *pool, view, ui);
        control = std::make_unique<InstanceControl>(app.layout(), instances, *pool, *jobs, *caddy, *table, ui,
                                                    qt_timer_scheduler(), browser, port_is_free);
    }

    void TearDown() override {
        // Null when SetUp gave up early.
        if (control) {
            control->stop_all_instances();
        }
        // The control was handed the table and the jobs, so it goes first. The base TearDown comes
        // last because it destroys the pool and Caddy that these objects were given.
        control.reset();
        table.reset();
        jobs.reset();
        ServingStack::TearDown();
    }

    // An instance of the sample web root whose job is www/bin/job.php with this text.
    int add_job_instance(const QString& name, const QByteArray& script, const QString& php_settings = {}) {
        write_file_atomically(www() + "/bin/job.php", script);
        const int index = add_instance(name);
        instances[index].job_script = QStringLiteral("bin/job.php");
        // One minute is the shortest interval allowed; the first run does not wait for it but
        // comes after FIRST_RUN_DELAY_MS.
        instances[index].job_interval = 1;
        instances[index].php_settings = php_settings;
        return index;
    }

    void start(int index) {
        control->start_instance(index);
        // The start goes on in the background, so is_running means something only once the
        // control's commands are done.
        ASSERT_TRUE(instance_commands_done(*control));
        ASSERT_TRUE(control->is_running(index))
            << (ui.boxes.isEmpty() ? ui.status : ui.boxes.last().text).toStdString();
    }

    // The pids the script wrote into pid.txt, its own and its child's; empty when none came in time.
    QList<qint64> wait_for_pids() const {
        QList<qint64> pids;
        const bool written = QTest::qWaitFor(
            [&] {
                // The check is repeated until it holds, so words from an earlier reading must go
                // first. Fewer than two pids means the script has not written its line yet.
                pids.clear();
                for (const QString& word : read_text(www() + "/pid.txt").split(u' ', Qt::SkipEmptyParts)) {
                    pids.append(word.toLongLong());
                }
                return pids.size() == 2;
            },
            RUN_WAIT_MS);
        return written ? pids : QList<qint64>();
    }

    QString www() const { return app.path() + "/instances/anwendung/www"; }

    // Declared before jobs so that it outlives it, also when the members are destroyed without
    // TearDown having reset them.
    ServerJobLauncher launcher;
    std::unique_ptr<ScheduledJobs> jobs;
    FakeTableView view;
    RecordingUi ui;
    RecordingUrlOpener browser;
    std::unique_ptr<InstanceTable> table;
    std::unique_ptr<InstanceControl> control;
};

// Sleeps far longer than any test waits, after it has started a child of its own.
const QByteArray LONG_JOB =
    "<?php\n"
    "$child = proc_open(['sleep', '120'], [], $pipes);\n"
    "file_put_contents('pid.txt', getmypid() . ' ' . proc_get_status($child)['pid']);\n"
    "sleep(120);\n";

TEST_F(ScheduledJobReal, RunsInTheWebRootWithTheInstancesSettingsAndLogsItsOutputAndExitCode) {
    // The script leaves a different trace on each way out: a file in its working directory, PHP's
    // error log, stdout, stderr and the exit code.
    const int index = add_job_instance(QStringLiteral("Mein Shop"),
                                       "<?php\n"
                                       "file_put_contents('ran.txt', ini_get('memory_limit') . \"\\n\", "
                                       "FILE_APPEND);\n"
                                       "error_log('Notiz aus der Aufgabe');\n"
                                       "echo \"Ausgabe des Laufs\\n\";\n"
                                       "fwrite(STDERR, \"Meldung auf stderr\\n\");\n"
                                       "exit(3);\n",
                                       QStringLiteral("memory_limit = 77M"));
    start(index);

    const QString log_path = instance_jobs_log_path(app.layout(), QStringLiteral("Mein Shop"));
    QString log;
    // The exit code line is written after the run's output, so once it is there the rest of the
    // log can be checked without more waiting.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log = read_text(log_path);
            return log.contains("Lauf endete mit Exit-Code 3.");
        },
        RUN_WAIT_MS))
        << log.toStdString();
    // The script appends, so a second run would have added another line. The relative name lands
    // in www because that is the run's working directory.
    EXPECT_EQ(read_text(www() + "/ran.txt"), "77M\n");
    // Time stamp line, output of both channels, then the exit code.
    const qsizetype stamp = log.indexOf("Lauf von bin/job.php");
    const qsizetype output = log.indexOf("Ausgabe des Laufs");
    EXPECT_TRUE(stamp >= 0 && stamp < output && output < log.indexOf("Exit-Code 3")) << log.toStdString();
    EXPECT_TRUE(log.contains("Meldung auf stderr")) << log.toStdString();
    // What the script passes to error_log goes to the instance's PHP log.
    EXPECT_TRUE(read_text(instance_php_log_path(app.layout(), QStringLiteral("Mein Shop")))
                    .contains("Notiz aus der Aufgabe"));
    EXPECT_TRUE(manager_log_sources(app.layout(), instances, {})
                    .contains(LogSource{QStringLiteral("Mein Shop – Aufgaben"), log_path}));
}

TEST_F(ScheduledJobReal, AStopEndsALongRunAndTheChildrenItStarted) {
    const int index = add_job_instance(QStringLiteral("Shop"), LONG_JOB);
    start(index);
    const QList<qint64> pids = wait_for_pids();
    ASSERT_EQ(pids.size(), 2);
    // Both must be seen alive first, or the check after the stop would also pass for processes
    // that had never run.
    EXPECT_TRUE(process_alive(pids[0]) && process_alive(pids[1]));

    control->stop_instance(index);
    ASSERT_TRUE(instance_commands_done(*control));
    // The stop does not wait for the run to be gone. The limit covers the grace period plus ten
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !process_alive(pids[0]) && !process_alive(pids[1]); },
                                ServerJobLauncher::END_GRACE_MS + 10000));
    EXPECT_TRUE(read_text(instance_jobs_log_path(app.layout(), QStringLiteral("Shop")))
                    .contains("Lauf beendet: die Instanz wurde gestoppt."));
}

TEST_F(ScheduledJobReal, TheShutdownEndsARunningJobBeforeItReturns) {
    const int index = add_job_instance(QStringLiteral("Shop"), LONG_JOB);
    start(index);
    const QList<qint64> pids = wait_for_pids();
    ASSERT_EQ(pids.size(), 2);

    // Unlike the stop of a single instance, this call returns only after the run has ended, so
    // pids[0] is checked at once and without polling.
    control->stop_all_instances();
    // The manager's own child is reaped in the wait; its child goes with the group.
    EXPECT_FALSE(process_alive(pids[0]));
    // This process does not wait on the script's child itself, so its end may show a little later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !process_alive(pids[1]); }, 10000));
}

}  // namespace
