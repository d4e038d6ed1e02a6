/*
 * Checks how the OPcache status text is derived from one PHP run, without starting PHP. A scripted
 * runner stands in for the process: the table feeds it finished, failed and timed-out results and
 * compares the text returned by detect_opcache_status, while the last tests look at the requests
 * the runner recorded.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QDir>
#include <QFile>

#include "fakes/scripted_tool_runner.h"
#include "php/opcache.h"
#include "support/temp_app_dir.h"

namespace {

// An empty file will do, since the scripted runner doesn't execute it; it just has to exist for
// the status detection to get as far as a run.
void create_file(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

struct ProbeCase {
    const char* label;
    ToolResult result;
    const char* status;
};

// Readable test names in ctest.
void PrintTo(const ProbeCase& c, std::ostream* out) {
    *out << c.label;
}

ToolResult not_started() {
    return {};
}

ToolResult timed_out() {
    ToolResult result;
    // Started and then stopped at the limit, as opposed to not_started, which leaves the result at
    // its defaults. Both have to end up as "Fehler".
    result.started = true;
    result.timed_out = true;
    return result;
}

class OpcacheProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(OpcacheProbeTest, MapsProbeOutcomeToStatus) {
    TempAppDir app;
    create_file(app.layout().PHP_EXE);
    const ProbeCase& c = GetParam();
    ScriptedToolRunner runner([&](const ToolRun&) { return c.result; });
    EXPECT_EQ(detect_opcache_status(app.layout(), runner).toStdString(), c.status) << c.label;
}

// "INACTIVE" contains "ACTIVE", so the longer word has to be looked for first, and it counts even
// when "ACTIVE" is present as well. A warning becomes the status, trimmed, when neither word
// appears. The 128 MB isn't part of the scripted output.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OpcacheProbeTest,
    ::testing::Values(
        ProbeCase{"inactive", ScriptedToolRunner::exited(0, "INACTIVE"), "Nicht aktiv"},
        ProbeCase{"active", ScriptedToolRunner::exited(0, "ACTIVE"), "Aktiv | 128 MB"},
        ProbeCase{"active with a warning", ScriptedToolRunner::exited(0, "ACTIVE", "PHP Warning: x"),
                  "Aktiv | 128 MB"},
        ProbeCase{"inactive wins over active", ScriptedToolRunner::exited(0, "ACTIVE", "INACTIVE"),
                  "Nicht aktiv"},
        ProbeCase{"non-zero exit", ScriptedToolRunner::exited(255, "PHP Fatal error: x"), "Fehler"},
        ProbeCase{"not started", not_started(), "Fehler"}, ProbeCase{"time limit", timed_out(), "Fehler"},
        ProbeCase{"only a warning", ScriptedToolRunner::exited(0, "", "  PHP Warning:  something\n"),
                  "PHP Warning:  something"},
        ProbeCase{"nothing at all", ScriptedToolRunner::exited(0), "Unbekannt"}));

TEST(OpcacheProbe, MissingPhpIsReportedWithoutRunningAnything) {
    TempAppDir app;
    ScriptedToolRunner runner;
    EXPECT_EQ(detect_opcache_status(app.layout(), runner), QStringLiteral("PHP nicht gefunden"));
    EXPECT_TRUE(runner.requests.isEmpty());
}

TEST(OpcacheProbe, RunsPhpWithTheRuntimeIniAndTheOneLineProgram) {
    TempAppDir app;
    create_file(app.layout().PHP_EXE);
    ScriptedToolRunner runner;
    detect_opcache_status(app.layout(), runner);
    // Fatal on purpose, because first() on an empty list is not allowed.
    ASSERT_EQ(runner.requests.size(), 1);
    const ToolRun& run = runner.requests.first();
    EXPECT_EQ(run.program, app.layout().PHP_EXE);
    EXPECT_EQ(run.arguments,
              QStringList({"-c", app.layout().PHP_INI, "-r",
                           "echo extension_loaded(\"Zend OPcache\") ? \"ACTIVE\" : \"INACTIVE\";"}));
    EXPECT_EQ(run.timeout_ms, 15000);
    EXPECT_TRUE(run.working_dir.isEmpty());
#ifndef Q_OS_WIN
    // Set but empty makes PHP skip its additional ini folder. The contains check is needed because
    // value() returns an empty string for a missing key too.
    ASSERT_TRUE(run.environment.contains("PHP_INI_SCAN_DIR"));
    EXPECT_TRUE(run.environment.value("PHP_INI_SCAN_DIR").isEmpty());
#endif
}

}  // namespace
