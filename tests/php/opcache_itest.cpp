/*
 * Runs a provisioned PHP to confirm that the managed php.ini block works outside of text
 * comparison. The tests change php.ini in a temporary application folder, apply
 * ensure_opcache_config where the block matters, and then start PHP through the status detection
 * or directly. The direct runs expose both output streams, which the status text doesn't show in
 * full.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QFile>

#include "php/opcache.h"
#include "php/php_runtime.h"
#include "support/require_runtime.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

namespace {

// The file is closed, and so written out, when the function returns, before PHP reads it. A failed
// open ends just this helper; the calling test is marked as failed but runs on.
void append(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(text);
}

TEST(OpcacheWithRealPhp, ManagedBlockMakesOpcacheActiveWithoutDoubleLoading) {
    TempAppDir app(TempAppDir::Runtime::Provisioned);
    REQUIRE_RUNTIME(app);
    ProcessToolRunner runner;
    // The provisioned php.ini loads OPcache by a line of its own, which the block then takes over.
    EXPECT_EQ(detect_opcache_status(app.layout(), runner), QStringLiteral("Aktiv | 128 MB"));

    ASSERT_TRUE(ensure_opcache_config(app.layout()).ok);
    // The status is the same before and after, so it can't prove that the block took over. The
    // disabled line in php.ini and the raw probe output below do that.
    EXPECT_EQ(detect_opcache_status(app.layout(), runner), QStringLiteral("Aktiv | 128 MB"));
    EXPECT_TRUE(read_text(app.layout().PHP_INI)
                    .contains("\n; zend_extension=opcache  ; deaktiviert durch Veltrane, um Doppelladung zu "
                              "vermeiden\n"));

    const ToolResult probe = run_tool(php_opcache_probe_run(app.layout()));
    EXPECT_EQ(probe.exit_code, 0);
    const QString output = probe.standard_output + probe.standard_error;
    EXPECT_FALSE(output.contains("already loaded")) << output.toStdString();
}

TEST(OpcacheWithRealPhp, DisabledLoaderLineOutsideTheBlockKeepsOpcacheLoadedOnce) {
    TempAppDir app(TempAppDir::Runtime::Provisioned);
    REQUIRE_RUNTIME(app);
    // The leading line end keeps the addition on a line of its own even if php.ini doesn't end
    // with one. Together with the provisioned loader line there are now two to disable.
    append(app.layout().PHP_INI, "\nzend_extension=opcache\n");
    ASSERT_TRUE(ensure_opcache_config(app.layout()).ok);

    const ToolResult probe = run_tool(php_opcache_probe_run(app.layout()));
    // An exact comparison, so a message that PHP prints to standard output fails it too.
    EXPECT_EQ(probe.standard_output, QStringLiteral("ACTIVE"));
    EXPECT_FALSE(probe.standard_error.contains("already loaded")) << probe.standard_error.toStdString();
}

struct RealProbeCase {
    const char* label;
    QByteArray ini_addition;
    const char* status_prefix;
};

// Readable test names in ctest.
void PrintTo(const RealProbeCase& c, std::ostream* out) {
    *out << c.label;
}

class RealProbeTest : public ::testing::TestWithParam<RealProbeCase> {};

TEST_P(RealProbeTest, StatusOfThePhpRun) {
    const RealProbeCase& c = GetParam();
    TempAppDir app(TempAppDir::Runtime::Provisioned);
    REQUIRE_RUNTIME(app);
    ProcessToolRunner runner;
    append(app.layout().PHP_INI, c.ini_addition);
    const QString status = detect_opcache_status(app.layout(), runner);
    // A prefix is enough because PHP's warning goes on with details such as the paths it tried.
    // The "php fails" case disables the very function the probe calls, so the run ends with an
    // error.
    EXPECT_TRUE(status.startsWith(QString::fromUtf8(c.status_prefix)))
        << c.label << ": " << status.toStdString();
}

// The output handler cuts PHP's output away, so only what php says besides remains.
INSTANTIATE_TEST_SUITE_P(
    PhpIniTexts, RealProbeTest,
    ::testing::Values(
        RealProbeCase{"php fails", "\ndisable_functions=extension_loaded\n", "Fehler"},
        RealProbeCase{"no output", "\noutput_buffering=4096\noutput_handler=substr\n", "Unbekannt"},
        RealProbeCase{"only a warning",
                      "\noutput_buffering=4096\noutput_handler=substr\nextension=nonexistent\n",
                      "PHP Warning:  PHP Startup: Unable to load dynamic library 'nonexistent'"}));

TEST(OpcacheWithRealPhp, MissingPhpIsReported) {
    TempAppDir app(TempAppDir::Runtime::Provisioned);
    REQUIRE_RUNTIME(app);
    ProcessToolRunner runner;
    // The rest of the runtime stays in place, so the answer depends on the missing program alone.
    ASSERT_TRUE(QFile::remove(app.layout().PHP_EXE));
    EXPECT_EQ(detect_opcache_status(app.layout(), runner), QStringLiteral("PHP nicht gefunden"));
}

// The built-in server form reads the runtime's php.ini, as php.exe does on Windows by its location.
TEST(PhpRuntimeWithRealPhp, BuiltInServerFormReadsTheRuntimeIni) {
    TempAppDir app(TempAppDir::Runtime::Provisioned);
    REQUIRE_RUNTIME(app);
    const ServerLaunch launch =
        php_builtin_server_launch(app.layout(), "127.0.0.1", 8090, app.layout().PHPMYADMIN_DIR);
    ToolRun run;
    run.program = launch.program;
    // Takes program and environment from the server launch but replaces its arguments, so PHP
    // prints its state and ends instead of listening. No -c is passed: the ini file must be found
    // through the launch itself.
    run.arguments = {"-r", "echo php_ini_loaded_file(), '|', extension_loaded('mysqli') ? 'mysqli' : '';"};
    run.environment = launch.environment;
    const ToolResult result = run_tool(run);
    EXPECT_EQ(result.standard_output, app.layout().PHP_INI + "|mysqli");
    EXPECT_FALSE(result.standard_error.contains("already loaded")) << result.standard_error.toStdString();
}

}  // namespace
