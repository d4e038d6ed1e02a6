/*
 * Runs the provisioning script on a temporary application folder and examines the PHP runtime it
 * produces. The fixture provisions before each test; the tests then ask the command-line PHP for
 * its modules and php-cgi for its limits. The last test edits php.ini and provisions again, to see
 * which changes survive. A failed provisioning skips the tests, or fails them where a runtime is
 * required.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "php/php_runtime.h"
#include "platform/atomic_text_file.h"
#include "platform/tool_runner.h"
#include "support/qstring_printer.h"
#include "support/require_runtime.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

namespace {

ToolResult provision(const QString& dir) {
    ToolRun run;
    run.program = QStringLiteral("bash");
    run.arguments = {QStringLiteral(APPSERVER_SOURCE_DIR "/scripts/provision-runtime.sh"), dir};
    // Ten minutes, as setting up a runtime can take far longer than an ordinary tool run.
    run.timeout_ms = 600000;
    return run_tool(run);
}

// Runs PHP code with the runtime's php.ini only, as the manager starts PHP (no system conf.d).
QString php_output(const AppLayout& layout, const QStringList& arguments) {
    ToolRun run;
    run.program = layout.PHP_EXE;
    run.arguments = QStringList{QStringLiteral("-c"), layout.PHP_INI} + arguments;
    run.environment = php_runtime_environment();
    const ToolResult result = run_tool(run);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
    // Both streams are joined, so callers find a warning wherever PHP prints it. A non-zero exit
    // marks the test as failed but still returns the text.
    return result.standard_output + result.standard_error;
}

// The limit as php-cgi sees it (the command line has no time limit of its own).
QString cgi_setting(const AppLayout& layout, const QString& app_dir, const QString& name) {
    const QString script = app_dir + QStringLiteral("/setting.php");
    // The name is put into PHP source without escaping, so it must not contain a single quote.
    write_file_atomically(script, QStringLiteral("<?php echo ini_get('%1');").arg(name).toUtf8());
    ToolRun run;
    run.program = layout.PHP_CGI_EXE;
    // -q keeps the HTTP headers out of the output, which would otherwise stand before the value.
    run.arguments = {QStringLiteral("-q"), script};
    run.environment = php_runtime_environment();
    // php-cgi gets its ini file through PHPRC here, where php_output uses the -c option.
    run.environment.insert(QStringLiteral("PHPRC"), layout.PHP_INI);
    return run_tool(run).standard_output.trimmed();
}

class RuntimeProvisioning : public ::testing::Test {
  protected:
    void SetUp() override {
        const ToolResult result = provision(app.path());
        if (!result.started || result.exit_code != 0) {
            if (runtime_required()) {
                // FAIL returns from the method, so the skip below is reached just where the
                // runtime is optional.
                FAIL() << "provision-runtime.sh failed: " << result.standard_error.toStdString();
            }
            GTEST_SKIP() << "provision-runtime.sh failed: " << result.standard_error.toStdString();
        }
    }

    TempAppDir app;
};

TEST_F(RuntimeProvisioning, ModulesOfCommonApplicationsLoadWithoutWarnings) {
    const QString modules = php_output(app.layout(), {QStringLiteral("-m")});
    for (const char* module : {"gd", "curl", "zip", "intl", "mbstring", "mysqli", "mysqlnd", "pdo_mysql",
                               "xml", "dom", "exif", "fileinfo", "imagick", "apcu", "Zend OPcache"}) {
        // Matches a whole line of the list. A plain search for "xml" would be satisfied by
        // "libxml", and one for "mysqli" or "zip" by any longer name that contains it.
        EXPECT_TRUE(modules.contains(
            QRegularExpression(QStringLiteral("^%1$").arg(module), QRegularExpression::MultilineOption)))
            << module << "\n"
            << modules.toStdString();
    }
    EXPECT_FALSE(modules.contains("Warning")) << modules.toStdString();
    EXPECT_FALSE(modules.contains("already loaded")) << modules.toStdString();
    // The module files are links into the system's PHP, so they keep receiving its updates.
    EXPECT_TRUE(QFileInfo(app.layout().PHP_DIR + "/ext/gd.so").isSymLink());
}

TEST_F(RuntimeProvisioning, LimitsOfADevelopmentServer) {
    EXPECT_EQ(cgi_setting(app.layout(), app.path(), "upload_max_filesize"), "128M");
    EXPECT_EQ(cgi_setting(app.layout(), app.path(), "post_max_size"), "128M");
    EXPECT_EQ(cgi_setting(app.layout(), app.path(), "memory_limit"), "256M");
    EXPECT_EQ(cgi_setting(app.layout(), app.path(), "max_execution_time"), "120");
    EXPECT_EQ(cgi_setting(app.layout(), app.path(), "output_buffering"), "65536");
}

TEST_F(RuntimeProvisioning, AnExistingPhpIniKeepsWhatTheUserChanged) {
    // A php.ini from an older layout (no gd line), with the user's own choices.
    QString ini = read_text(app.layout().PHP_INI);
    // Removes the line altogether, which differs from the intl line below that is merely commented
    // out. The first stands for an extension the file has never known, the second for one the user
    // switched off.
    ini.remove(QRegularExpression(QStringLiteral("^extension=gd\n"), QRegularExpression::MultilineOption));
    ini.replace("upload_max_filesize = 128M", "upload_max_filesize = 64M");
    // 128M is the value the script takes for an untouched default, so it is expected to go back to
    // 256M. The 64M above counts as a choice and has to stay.
    ini.replace("memory_limit = 256M", "memory_limit = 128M");
    ini.replace("\nextension=intl\n", "\n;extension=intl\n");
    ini += "; eigene Zeile\ndate.timezone = Europe/Berlin\n";
    write_file_atomically(app.layout().PHP_INI, ini.toUtf8());

    ASSERT_EQ(provision(app.path()).exit_code, 0);

    const QString again = read_text(app.layout().PHP_INI);
    EXPECT_TRUE(again.contains("\nupload_max_filesize = 64M\n"));
    // Still the production default: a development server's value.
    EXPECT_TRUE(again.contains("\nmemory_limit = 256M\n"));
    // The commented line must remain and no active one may be added beside it, or the user's
    // decision would be undone.
    EXPECT_TRUE(again.contains("\n;extension=intl\n"));
    EXPECT_FALSE(again.contains("\nextension=intl\n"));
    EXPECT_TRUE(again.contains("\nextension=gd\n"));
    EXPECT_TRUE(again.contains("; eigene Zeile\ndate.timezone = Europe/Berlin\n"));
    const QString modules = php_output(app.layout(), {QStringLiteral("-m")});
    // The line ends on both sides keep "gd" from matching inside another module's name. PHP's own
    // list confirms that the edited file is also the one it loads.
    EXPECT_TRUE(modules.contains("\ngd\n"));
    EXPECT_FALSE(modules.contains("\nintl\n"));

    ASSERT_EQ(provision(app.path()).exit_code, 0);
    // A further run finds nothing left to add or raise, so the text has to be identical, without
    // repeated lines.
    EXPECT_EQ(read_text(app.layout().PHP_INI), again);
}

}  // namespace
