/*
 * Checks the rules for an instance's job without starting PHP: which script paths are accepted,
 * which message a refused one gets, and which interval texts parse. The script cases run against
 * real files in a temporary directory, because the answer depends on what exists there and where
 * links lead.
 */
#include "instances/scheduled_job_rules.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"

namespace {

// Creates an empty file along with its parent folders. The ASSERT leaves only this helper, not the
// test that called it.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ScheduledJobRulesTest, TheScriptIsAPhpFileInsideTheWebRootNamedRelativeToIt) {
    TempAppDir app;
    const QString webroot = app.path() + "/www";
    touch(webroot + "/cron.php");
    touch(webroot + "/bin/cron.php");
    touch(webroot + "/bin/notiz.txt");
    // This file exists just above the web root, so "bin/../../geheim.php" must be refused for
    // where it leads, not because nothing is found: bin/.. is the web root again, and the second
    // .. leaves it.
    touch(app.path() + "/geheim.php");
    // A folder whose name ends in .php passes the name rule but is no file, so it is reported as
    // not found.
    ASSERT_TRUE(QDir().mkpath(webroot + "/ordner.php"));
#ifndef Q_OS_WIN
    // Links are the way out that a path check alone would miss.
    ASSERT_TRUE(QFile::link(app.path() + "/geheim.php", webroot + "/hinaus.php"));
    // Here the folder on the way is the link, so "oben/geheim.php" has no .. in it and still ends
    // outside.
    ASSERT_TRUE(QFile::link(app.path(), webroot + "/oben"));
#endif
    const QString outside = QStringLiteral(
        "Das Skript der Aufgabe muss eine .php-Datei innerhalb des "
        "Webroots sein, relativ zu ihm angegeben (z. B. cron.php oder "
        "bin/cron.php).");
    const QString missing = QStringLiteral("Das Skript der Aufgabe wurde nicht gefunden:\n%1");
    struct Case {
        QString script;
        QString message;
    };
    // An empty message means the script is accepted.
    QList<Case> cases = {
        {"cron.php", ""},
        {"bin/cron.php", ""},
        {"bin\\cron.php", ""},
        {"./bin/cron.php", ""},
        {"", outside},
        {"../geheim.php", outside},
        {"bin/../../geheim.php", outside},
        {"bin\\..\\..\\geheim.php", outside},
        {app.path() + "/geheim.php", outside},
        {"C:/web/cron.php", outside},
        {"c:cron.php", outside},
        {"bin/notiz.txt", outside},
        {"bin/cron.php\n", outside},
        {"bin/fehlt.php", missing.arg(QDir::toNativeSeparators(webroot + "/bin/fehlt.php"))},
        {"ordner.php", missing.arg(QDir::toNativeSeparators(webroot + "/ordner.php"))},
    };
#ifdef Q_OS_WIN
    // Windows' file names ignore case: the file is found in another spelling too.
    cases.append(Case{"CRON.PHP", QString()});
#else
    cases.append({"CRON.PHP", missing.arg(QDir::toNativeSeparators(webroot + "/CRON.PHP"))});
    cases.append({"hinaus.php", outside});
    cases.append({"oben/geheim.php", outside});
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(job_script_problem(webroot, c.script), c.message) << c.script.toStdString();
    }
    // The path comes back with forward slashes, though the entry was typed with a backslash.
    EXPECT_EQ(job_script_path(webroot, "bin\\cron.php"), webroot + "/bin/cron.php");
}

TEST(ScheduledJobRulesTest, TheIntervalIsAWholeNumberOfMinutesFromOneToADay) {
    // Both edges are tested from either side: 0 and 1 below, 1440 (24 * 60) and 1441 above. A
    // leading zero is accepted, a unit or a fraction after the digits is not.
    const QList<std::pair<QString, std::optional<int>>> cases = {
        {"1", 1},
        {"1440", 1440},
        {"05", 5},
        {"0", std::nullopt},
        {"1441", std::nullopt},
        {"-5", std::nullopt},
        {"2.5", std::nullopt},
        {"", std::nullopt},
        {"99999", std::nullopt},
        {"5m", std::nullopt},
    };
    for (const auto& [text, minutes] : cases) {
        EXPECT_EQ(parse_job_interval(text), minutes) << text.toStdString();
    }
}

}  // namespace
