/*
 * Drives ScheduledJobs without PHP or real time: ManualScheduler holds the timers until a test
 * fires them, and ScriptedJobLauncher records the launches and lets the test report how a run
 * ended. A typical test calls begin, fires the timer to start a run, then finishes it or ends the
 * schedule, and compares the launcher's counters with the jobs log. An ended run stays known until
 * its end is reported, and is then freed through the event loop, so the order of finish,
 * let_the_loop_run and the checks matters.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "fakes/scripted_job_launcher.h"
#include "instances/safe_name.h"
#include "instances/scheduled_jobs.h"
#include "support/manual_scheduler.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

namespace {

const QString TIMER = QStringLiteral("scheduled_job");

class ScheduledJobsTest : public ::testing::Test {
  protected:
    // The script has to exist, since begin refuses a job whose file is missing. An empty one will
    // do because it is never executed.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(app.path() + "/www/bin"));
        QFile script(app.path() + "/www/bin/cron.php");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    }

    // A valid job every 5 minutes; tests change single fields to reach the other cases.
    Instance shop(const QString& name = QStringLiteral("Mein Shop")) const {
        Instance inst;
        inst.name = name;
        inst.webroot = QStringLiteral("www");
        inst.job_script = QStringLiteral("bin/cron.php");
        inst.job_interval = 5;
        return inst;
    }

    QString log(const QString& name = QStringLiteral("Mein Shop")) const {
        return read_text(instance_jobs_log_path(app.layout(), name));
    }

    int count_in_log(const QString& text) const { return static_cast<int>(log().count(text)); }

    // Runs the retirements the event loop would.
    static void let_the_loop_run() { QCoreApplication::sendPostedEvents(); }

    TempAppDir app;
    ManualScheduler scheduler;
    ScriptedJobLauncher launcher;
    // Built from the three members above, so it has to stay below them: it is constructed last and
    // destroyed first.
    ScheduledJobs jobs{app.layout(), scheduler, launcher};
};

TEST_F(ScheduledJobsTest, RunsShortlyAfterTheStartThenEveryIntervalWithTheInstancesPhpSettings) {
    Instance inst = shop();
    inst.php_settings = QStringLiteral("memory_limit = 64M");
    jobs.begin(0, inst);
    // begin only sets the timer for the first run; nothing is launched yet.
    ASSERT_EQ(scheduler.history, (QList<QPair<int, QString>>{{ScheduledJobs::FIRST_RUN_DELAY_MS, TIMER}}));
    EXPECT_TRUE(launcher.runs.isEmpty());

    ASSERT_TRUE(scheduler.fire(TIMER));
    ASSERT_EQ(launcher.runs.size(), 1);
    const ServerLaunch& launch = launcher.runs[0]->launch;
    EXPECT_EQ(launch.program, app.layout().PHP_EXE);
    // Paths are expected to be absolute because the run works in the web root, and a relative one
    // would be looked for there.
    const QString webroot = QFileInfo(app.path() + "/www").absoluteFilePath();
    EXPECT_EQ(launch.working_dir, webroot);
    EXPECT_EQ(launch.log_path, instance_jobs_log_path(app.layout(), inst.name));
    // The setting is passed as a -d option without the spaces around "=". Options stand before the
    // script, since PHP gives what follows it to the script as its own arguments.
    EXPECT_EQ(launch.arguments.mid(0, 2), (QStringList{"-d", "memory_limit=64M"}));
    EXPECT_TRUE(launch.arguments.contains(
        "error_log=" + QFileInfo(instance_php_log_path(app.layout(), inst.name)).absoluteFilePath()));
    EXPECT_EQ(launch.arguments.mid(launch.arguments.size() - 2),
              (QStringList{"-f", webroot + "/bin/cron.php"}));
    // The next run was scheduled when this one started, not when it ended: 5 minutes for an
    // interval of 5.
    EXPECT_EQ(scheduler.history.last(), (QPair<int, QString>{5 * ScheduledJobs::MS_PER_MINUTE, TIMER}));
    EXPECT_TRUE(jobs.is_running(0));
    EXPECT_EQ(count_in_log("Lauf von bin/cron.php"), 1);

    launcher.finish(0);
    EXPECT_FALSE(jobs.is_running(0));
    // The run is freed by a posted event, not by the report of its own end, so the events have to
    // be sent before destroyed is checked.
    let_the_loop_run();
    EXPECT_TRUE(launcher.runs[0]->destroyed);
    ASSERT_TRUE(scheduler.fire(TIMER));
    EXPECT_EQ(launcher.runs.size(), 2);
    EXPECT_EQ(count_in_log("Lauf von bin/cron.php"), 2);
    // A clean run adds nothing after its output.
    EXPECT_FALSE(log().contains("Exit-Code")) << log().toStdString();
}

TEST_F(ScheduledJobsTest, AFailingOrCrashedRunSaysSoAfterItsOutput) {
    jobs.begin(0, shop());
    ASSERT_TRUE(scheduler.fire(TIMER));
    // The first value is the exit code, the second says that the process crashed or was killed; in
    // that case the code is not what gets logged.
    launcher.finish(0, {3, false});
    EXPECT_TRUE(log().contains("Lauf endete mit Exit-Code 3.")) << log().toStdString();

    ASSERT_TRUE(scheduler.fire(TIMER));
    launcher.finish(1, {0, true});
    EXPECT_TRUE(log().contains("Lauf abgebrochen: PHP wurde von außen beendet oder ist abgestürzt."))
        << log().toStdString();
}

TEST_F(ScheduledJobsTest, ARunStillGoingLetsOneDueTimePassAndIsEndedAtTheNext) {
    jobs.begin(0, shop());
    ASSERT_TRUE(scheduler.fire(TIMER));
    // With an interval of 5 this is minute 5: the run is left alone and the log notes the skipped
    // one.
    ASSERT_TRUE(scheduler.fire(TIMER));
    EXPECT_EQ(launcher.runs.size(), 1);
    EXPECT_EQ(launcher.runs[0]->ends, 0);
    EXPECT_EQ(count_in_log("Kein neuer Lauf: der vorige läuft noch."), 1);

    // Minute 10, the second due time the run has outlasted. That is where the "10 Minuten" in the
    // message come from.
    ASSERT_TRUE(scheduler.fire(TIMER));
    EXPECT_EQ(launcher.runs[0]->ends, 1);
    EXPECT_TRUE(log().contains("Lauf nach 10 Minuten beendet: er hat länger als zwei Intervalle gedauert."))
        << log().toStdString();
    // Until its end is reported it is still the one run; it is not asked twice.
    ASSERT_TRUE(scheduler.fire(TIMER));
    EXPECT_EQ(launcher.runs.size(), 1);
    EXPECT_EQ(launcher.runs[0]->ends, 1);

    // Reported as a crash, but the manager had ended the run itself, so the log must not call it
    // one.
    launcher.finish(0, {0, true});
    EXPECT_FALSE(log().contains("abgestürzt")) << log().toStdString();
    // Only after the end was reported does a due time start a new run.
    ASSERT_TRUE(scheduler.fire(TIMER));
    EXPECT_EQ(launcher.runs.size(), 2);
}

TEST_F(ScheduledJobsTest, StopAndDeleteEndTheRunningRunAndDropTheTimers) {
    jobs.begin(0, shop());
    jobs.begin(1, shop(QStringLiteral("Blog")));
    // The first firing starts the run of Mein Shop and sets its next timer; the second has to
    // reach Blog. So runs[0] and runs[1] belong to indexes 0 and 1.
    ASSERT_TRUE(scheduler.fire(TIMER));
    ASSERT_TRUE(scheduler.fire(TIMER));
    ASSERT_EQ(launcher.runs.size(), 2);

    // The caller supplies the reason that is logged. Ending a schedule does not shift the other
    // indexes; only remove_instance_index does.
    jobs.end(0, QStringLiteral("die Instanz wurde gestoppt."));
    EXPECT_FALSE(jobs.is_scheduled(0));
    EXPECT_EQ(launcher.runs[0]->ends, 1);
    EXPECT_TRUE(log().contains("Lauf beendet: die Instanz wurde gestoppt.")) << log().toStdString();

    // Blog moves down to index 0 and goes with its deletion.
    jobs.remove_instance_index(0);
    ASSERT_TRUE(jobs.is_scheduled(0));
    EXPECT_FALSE(jobs.is_scheduled(1));
    // A deletion ends a running job too and writes its own reason.
    jobs.remove_instance_index(0);
    EXPECT_FALSE(jobs.is_scheduled(0));
    EXPECT_EQ(launcher.runs[1]->ends, 1);
    EXPECT_TRUE(log("Blog").contains("Lauf beendet: die Instanz wurde gelöscht."))
        << log("Blog").toStdString();

    // Their timers still fire but start nothing; the ends come in and free the runs.
    while (scheduler.fire(TIMER)) {
    }
    EXPECT_EQ(launcher.runs.size(), 2);
    launcher.finish(0, {0, true});
    launcher.finish(1, {0, true});
    let_the_loop_run();
    EXPECT_TRUE(launcher.runs[0]->destroyed);
    EXPECT_TRUE(launcher.runs[1]->destroyed);
    EXPECT_FALSE(log().contains("abgestürzt")) << log().toStdString();
}

TEST_F(ScheduledJobsTest, ShutdownWaitsForEveryRunAlsoThoseAlreadyAskedToEnd) {
    jobs.begin(0, shop());
    jobs.begin(1, shop(QStringLiteral("Blog")));
    ASSERT_TRUE(scheduler.fire(TIMER));
    ASSERT_TRUE(scheduler.fire(TIMER));
    // Run 0 has been asked to end but has not reported it, so end_all must still find it.
    jobs.end(0, QStringLiteral("die Instanz wurde gestoppt."));

    jobs.end_all();
    EXPECT_EQ(launcher.runs[0]->waited_ends, 1);
    EXPECT_EQ(launcher.runs[1]->waited_ends, 1);
    // No let_the_loop_run here: the runs must be gone when end_all returns, without the event loop
    // turning again.
    EXPECT_TRUE(launcher.runs[0]->destroyed);
    EXPECT_TRUE(launcher.runs[1]->destroyed);
    EXPECT_FALSE(jobs.is_scheduled(1));
    EXPECT_TRUE(log("Blog").contains("Lauf beendet: der Manager wird beendet.")) << log("Blog").toStdString();
}

TEST_F(ScheduledJobsTest, ARunThatCannotStartIsLoggedAndTriedAgainAtTheNextDueTime) {
    jobs.begin(0, shop());
    // While this text is set, the launcher refuses to start and gives it as the reason.
    launcher.refusal = QStringLiteral("php konnte nicht gestartet werden: keine Rechte");
    ASSERT_TRUE(scheduler.fire(TIMER));
    EXPECT_FALSE(jobs.is_running(0));
    EXPECT_TRUE(
        log().contains("Lauf konnte nicht gestartet werden: php konnte nicht gestartet werden: keine "
                       "Rechte"))
        << log().toStdString();

    launcher.refusal.clear();
    // This fires only because the failed attempt had set the next timer all the same. The refused
    // launch is not among the runs, hence one.
    ASSERT_TRUE(scheduler.fire(TIMER));
    EXPECT_EQ(launcher.runs.size(), 1);
}

// A job that begin must refuse. The message is only the start of the expected text, and the label
// also names the test.
struct RefusedJob {
    const char* label;
    const char* script;
    int interval;
    const char* message;
};

// GoogleTest finds this through the argument's namespace and prints the label instead of the
// struct's raw bytes.
void PrintTo(const RefusedJob& c, std::ostream* out) {
    *out << c.label;
}

class RefusedJobTest : public ScheduledJobsTest, public ::testing::WithParamInterface<RefusedJob> {};

// server.ini may have been edited by hand; the start does not trust the editor's checks.
TEST_P(RefusedJobTest, IsNotScheduledAndTheJobsLogSaysWhy) {
    Instance inst = shop();
    inst.job_script = QString::fromUtf8(GetParam().script);
    inst.job_interval = GetParam().interval;
    jobs.begin(0, inst);
    EXPECT_FALSE(jobs.is_scheduled(0));
    // No timer was ever set, which is more than having none left now.
    EXPECT_TRUE(scheduler.history.isEmpty());
    EXPECT_TRUE(log().contains("Aufgabe nicht eingeplant: " + QString::fromUtf8(GetParam().message)))
        << log().toStdString();
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must differ, so
// new labels have to keep to that. The intervals 0 and 1441 lie just outside the allowed 1 to
// 1440.
INSTANTIATE_TEST_SUITE_P(
    HandEdited, RefusedJobTest,
    ::testing::Values(RefusedJob{"outside", "../cron.php", 5, "Das Skript der Aufgabe muss"},
                      RefusedJob{"missing", "bin/fehlt.php", 5,
                                 "Das Skript der Aufgabe wurde nicht gefunden"},
                      RefusedJob{"no_interval", "bin/cron.php", 0, "Das Intervall der Aufgabe muss"},
                      RefusedJob{"too_long", "bin/cron.php", 1441, "Das Intervall der Aufgabe muss"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScheduledJobsTest, AnInstanceWithoutJobHasNoScheduleAndNoLog) {
    Instance inst = shop();
    // An empty script means there is no job, so the interval of 0 is not reported as an error. A
    // refused job writes to the log; here not even the file is created.
    inst.job_script.clear();
    inst.job_interval = 0;
    jobs.begin(0, inst);
    EXPECT_FALSE(jobs.is_scheduled(0));
    EXPECT_TRUE(scheduler.history.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(instance_jobs_log_path(app.layout(), inst.name)));
}

}  // namespace
