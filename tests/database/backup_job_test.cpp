/*
 * Checks the backup and restore jobs without a server or a real program. A ScriptedToolRunner
 * answers each program call from a function and records it in requests, so a test can check the
 * outcome as well as the arguments and the order of the calls. For a dump the answering function
 * writes the result file itself, and the job then has to rename or remove it. The point in time is
 * passed in and fixed, which makes file names exact.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "database/backup_job.h"
#include "database/restore_job.h"
#include "fakes/scripted_tool_runner.h"
#include "platform/atomic_text_file.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"

namespace {

// The equals sign belongs to the prefix, so cutting it off leaves just the path:
// "--result-file=/b/x.sql" gives "/b/x.sql".
const QString RESULT_FILE_OPTION = QStringLiteral("--result-file=");

// Gives an empty string when the run has no such option, as with a client call.
QString result_file_of(const ToolRun& run) {
    for (const QString& argument : run.arguments) {
        if (argument.startsWith(RESULT_FILE_OPTION)) {
            return argument.mid(RESULT_FILE_OPTION.size());
        }
    }
    return {};
}

// Tells the two programs apart by the start of the file name, so an ending such as .exe does not
// matter. What is not a dump is taken for a client call.
bool is_dump(const ToolRun& run) {
    return QFileInfo(run.program).fileName().startsWith(QStringLiteral("mariadb-dump"));
}

// Creates missing parent folders and replaces an existing file. Without content it leaves an empty
// file, which is enough where only the file's existence counts. A failed ASSERT returns from place
// alone, not from the test.
void place(const QString& path, const QByteArray& content = {}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The text must match the format exactly, or the result is an invalid QDateTime. "2026-12-21
// 20:05:09" becomes the 20261221-200509 in the dump names.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A folder with the two MariaDB programs in place; the runner stands in for them. A dump writes the
// database's name into its result file, and a database named "kaputt" fails as mariadb-dump does.
class BackupJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        place(layout().MARIADB_DUMP_EXE);
        place(layout().MARIADB_CLIENT_EXE);
    }

    const AppLayout& layout() const { return dir.layout(); }

    QStringList folder_entries() const {
        return QDir(layout().BACKUP_DIR).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    BackupRequest request(const QStringList& databases) const {
        return {layout(), DbSettings(), QString(), databases, at("2026-12-21 20:05:09")};
    }

    // Static, so that its address can be given to the runner and lambdas without a captured object
    // can call it too.
    static ToolResult answer(const ToolRun& run) {
        if (!is_dump(run)) {
            // A client call gets a listing: the column heading first, then one name on each line.
            return ScriptedToolRunner::exited(0, QStringLiteral("database_name\nblog\nshop"));
        }
        const QString database = run.arguments.last();
        // Returns before the result file is opened, so this failure leaves nothing to clean up.
        // AFailedDumpLeavesNoFile covers a dump that had already begun writing.
        if (database == QStringLiteral("kaputt")) {
            return ScriptedToolRunner::exited(
                2, {}, QStringLiteral("mariadb-dump: Got error: 1049: \"Unknown database 'kaputt'\""));
        }
        QFile file(result_file_of(run));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            << result_file_of(run).toStdString();
        file.write("-- dump of " + database.toUtf8());
        return ScriptedToolRunner::exited(0);
    }

    TempAppDir dir;
    ScriptedToolRunner runner{&BackupJobTest::answer};
};

TEST_F(BackupJobTest, DumpGoesThroughItsTemporaryNameIntoAnOwnerOnlyFile) {
    // The quote in the password makes it a value that needs care when it is written into an option
    // file.
    const DatabaseDump dump = dump_database(layout(), DbSettings(), QStringLiteral("geheim\"pw"),
                                            QStringLiteral("shop"), at("2026-12-21 20:05:09"), runner);
    ASSERT_TRUE(dump.ok()) << dump.error.toStdString();
    EXPECT_EQ(QFileInfo(dump.path).fileName(), QStringLiteral("shop-20261221-200509.sql"));
    EXPECT_EQ(folder_entries(), QStringList{QStringLiteral("shop-20261221-200509.sql")});
    QFile written(dump.path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("-- dump of shop"));
#ifndef Q_OS_WIN
    EXPECT_EQ(QFileInfo(dump.path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif

    ASSERT_EQ(runner.requests.size(), 1);
    const ToolRun& run = runner.requests.first();
    // The dump was written under the temporary name, which no listing takes for a dump.
    EXPECT_EQ(QFileInfo(result_file_of(run)).fileName(),
              temporary_backup_name(QStringLiteral("shop-20261221-200509.sql")));
    // The MariaDB programs accept --defaults-file only as their first argument.
    EXPECT_TRUE(run.arguments.first().startsWith(QStringLiteral("--defaults-file=")))
        << run.arguments.first().toStdString();
    // mariadb-dump leaves out routines and events unless it is asked for them, and
    // --single-transaction reads transactional tables in one consistent state without locking
    // them.
    for (const char* option : {"--single-transaction", "--routines", "--events", "--triggers"}) {
        EXPECT_TRUE(run.arguments.contains(QString::fromLatin1(option))) << option;
    }
    // After "--" nothing is read as an option, so a database name may begin with a dash. The
    // fixture's answer relies on the name coming last.
    EXPECT_EQ(run.arguments.mid(run.arguments.size() - 2),
              (QStringList{QStringLiteral("--"), QStringLiteral("shop")}));
    // Command lines can be seen in process listings. The search is for the part before the quote,
    // so an escaped form of the password would be found as well.
    EXPECT_FALSE(run.arguments.join(QLatin1Char(' ')).contains(QStringLiteral("geheim")));
    // The client programs read a password from this variable, so an inherited value could
    // otherwise take part in the login.
    EXPECT_TRUE(run.removed_environment.contains(QStringLiteral("MYSQL_PWD")));
}

// One way for a dump to end badly, with a part of the message it must lead to. error_part is
// UTF-8, because the German messages contain umlauts.
struct FailedDumpCase {
    const char* label;
    ToolResult result;
    const char* error_part;
};

TEST_F(BackupJobTest, AFailedDumpLeavesNoFile) {
    ToolResult crashed = ScriptedToolRunner::exited(-1);
    ToolResult timed_out;
    // started is set as well: the program did run and was stopped later, which is not the same as
    // one that could not be started.
    timed_out.started = true;
    timed_out.timed_out = true;
    // In the first case the program's own error text must reach the caller. The other two bring no
    // text, so the job has to supply a message itself.
    for (const FailedDumpCase& c :
         {FailedDumpCase{"refused",
                         ScriptedToolRunner::exited(2, {}, QStringLiteral("Got error: 1045: Access denied")),
                         "Access denied"},
          FailedDumpCase{"killed", crashed, "beendet, bevor die Sicherung vollständig war"},
          FailedDumpCase{"hung", timed_out, "abgebrochen"}}) {
        // The dump had begun writing when it ended.
        ScriptedToolRunner failing([&c](const ToolRun& run) {
            QFile file(result_file_of(run));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("-- half a dump");
            return c.result;
        });
        const DatabaseDump dump = dump_database(layout(), DbSettings(), {}, QStringLiteral("shop"),
                                                at("2026-12-21 20:05:09"), failing);
        EXPECT_FALSE(dump.ok()) << c.label;
        EXPECT_TRUE(dump.error.contains(QString::fromUtf8(c.error_part)))
            << c.label << ": " << dump.error.toStdString();
        // A failed dump names no path, so a caller cannot take a removed file for a backup.
        EXPECT_TRUE(dump.path.isEmpty()) << c.label;
        EXPECT_EQ(folder_entries(), QStringList()) << c.label;
    }
}

TEST_F(BackupJobTest, AMissingDumpProgramIsNamed) {
    QFile::remove(layout().MARIADB_DUMP_EXE);
    const DatabaseDump dump =
        dump_database(layout(), DbSettings(), {}, QStringLiteral("shop"), at("2026-12-21 20:05:09"), runner);
    EXPECT_EQ(dump.error,
              QStringLiteral("mariadb-dump fehlt:\n") + QDir::toNativeSeparators(layout().MARIADB_DUMP_EXE));
    // No call was recorded, so the missing program is noticed before anything is run.
    EXPECT_TRUE(runner.requests.isEmpty());
}

TEST_F(BackupJobTest, ASecondDumpInTheSameSecondTakesTheNext) {
    // Both dumps get the same time. The name for 20:05:09 is taken by the first, so the second
    // moves on to 20:05:10 instead of replacing it.
    const QDateTime when = at("2026-12-21 20:05:09");
    const DatabaseDump first =
        dump_database(layout(), DbSettings(), {}, QStringLiteral("shop"), when, runner);
    const DatabaseDump second =
        dump_database(layout(), DbSettings(), {}, QStringLiteral("shop"), when, runner);
    EXPECT_EQ(QFileInfo(first.path).fileName(), QStringLiteral("shop-20261221-200509.sql"));
    EXPECT_EQ(QFileInfo(second.path).fileName(), QStringLiteral("shop-20261221-200510.sql"));
}

TEST_F(BackupJobTest, EverythingMeansEveryListedDatabaseAndAFailureStopsNoOther) {
    // A killed run's leftover is neither listed nor kept.
    place(
        QDir(layout().BACKUP_DIR).filePath(temporary_backup_name(QStringLiteral("alt-20261220-100000.sql"))),
        "-- half");
    ScriptedToolRunner listing([](const ToolRun& run) {
        if (!is_dump(run)) {
            return ScriptedToolRunner::exited(0, QStringLiteral("database_name\nkaputt\nshop"));
        }
        return answer(run);
    });
    const BackupOutcome outcome = run_backup(request({}), listing);
    // error speaks for the run as a whole, such as a listing that failed. A single database's
    // failure stays in its own entry of dumps.
    EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    // Two entries from three lines of output: the heading database_name is not taken for a
    // database.
    ASSERT_EQ(outcome.dumps.size(), 2);
    EXPECT_EQ(outcome.failed_databases(), QStringList{QStringLiteral("kaputt")});
    EXPECT_TRUE(outcome.dumps[0].error.contains(QStringLiteral("Unknown database 'kaputt'")));
    // kaputt comes before shop in the listing, so this file also shows that the run went on after
    // the failure. The leftover of alt is gone.
    EXPECT_EQ(folder_entries(), QStringList{QStringLiteral("shop-20261221-200509.sql")});
    // The listing leaves out the server's own schemas.
    EXPECT_TRUE(
        QString::fromUtf8(listing.requests.first().standard_input).contains(QStringLiteral("'mysql'")));
}

TEST_F(BackupJobTest, AListingThatFailsDumpsNothing) {
    ScriptedToolRunner refusing([](const ToolRun&) {
        return ScriptedToolRunner::exited(1, {}, QStringLiteral("ERROR 1045 (28000): Access denied"));
    });
    const BackupOutcome outcome = run_backup(request({}), refusing);
    EXPECT_EQ(outcome.error, QStringLiteral("ERROR 1045 (28000): Access denied"));
    EXPECT_TRUE(outcome.dumps.isEmpty());
    // Only the listing itself was called. Without its names there is nothing to dump.
    EXPECT_EQ(refusing.requests.size(), 1);
}

TEST_F(BackupJobTest, TheDailyRunSkipsTodaysDumpsAndKeepsTheNewest) {
    const QString folder = layout().BACKUP_DIR;
    // shop already has a dump from the day of the run, blog has only older ones, and alt is not
    // among the requested databases.
    for (const char* name :
         {"shop-20261221-060000.sql", "blog-20261218-060000.sql", "blog-20261219-060000.sql",
          "blog-20261220-060000.sql", "alt-20250101-060000.sql"}) {
        place(QDir(folder).filePath(QString::fromLatin1(name)), "-- old");
    }
    BackupRequest daily = request({QStringLiteral("shop"), QStringLiteral("blog")});
    daily.daily = true;
    daily.keep = 2;
    const BackupOutcome outcome = run_backup(daily, runner);

    ASSERT_EQ(outcome.dumps.size(), 1);
    EXPECT_EQ(outcome.dumps.first().database, QStringLiteral("blog"));
    // With the new dump blog has four, and keep is 2: those of the 21st and the 20th stay, the
    // 19th and the 18th go, newer one first. Pruning thus counts the dump just made.
    EXPECT_EQ(outcome.pruned, (QStringList{QStringLiteral("blog-20261219-060000.sql"),
                                           QStringLiteral("blog-20261218-060000.sql")}));
    // alt keeps its much older dump, because pruning touches only databases of this run. shop has
    // one dump, fewer than keep, and loses nothing.
    EXPECT_EQ(folder_entries(),
              (QStringList{
                  QStringLiteral("alt-20250101-060000.sql"), QStringLiteral("blog-20261220-060000.sql"),
                  QStringLiteral("blog-20261221-200509.sql"), QStringLiteral("shop-20261221-060000.sql")}));
}

// The restore's order: whether the database exists, a dump of it, only then the emptied database and
// the dump fed to the client from its file.
TEST_F(BackupJobTest, ARestoreOverAnExistingDatabaseDumpsItFirst) {
    const QString dump_path = QDir(layout().BACKUP_DIR).filePath(QStringLiteral("shop-20261220-060000.sql"));
    place(dump_path, "-- old");
    // The second pass differs only in the failing safety dump, so whatever is missing from its
    // calls is missing because of that failure.
    for (const bool safety_dump_works : {true, false}) {
        ScriptedToolRunner server([safety_dump_works](const ToolRun& run) {
            if (is_dump(run)) {
                return safety_dump_works
                           ? answer(run)
                           : ScriptedToolRunner::exited(2, {}, QStringLiteral("Got error: 1044"));
            }
            // The question whether the database exists is recognised by the table it reads; the
            // answer 1 means that it does.
            if (QString::fromUtf8(run.standard_input)
                    .contains(QStringLiteral("information_schema.SCHEMATA"))) {
                return ScriptedToolRunner::exited(0, QStringLiteral("database_exists\n1"));
            }
            // Accepts the remaining client calls, which are the batch that empties the database
            // and the feeding of the dump.
            return ScriptedToolRunner::exited(0);
        });
        const RestoreOutcome outcome = run_restore(
            {layout(), DbSettings(), QString(), dump_path, QStringLiteral("shop"), at("2026-12-21 20:05:09")},
            server);
        // Set in both passes: a safety dump that failed is still reported, and makes the outcome
        // not ok.
        ASSERT_TRUE(outcome.safety_dump);
        EXPECT_EQ(outcome.ok(), safety_dump_works);
        if (!safety_dump_works) {
            // Nothing after the failed dump: the database stays as it was.
            EXPECT_EQ(server.requests.size(), 2);
            continue;
        }
        // The existence query, the safety dump, the batch that drops the database, and the client
        // reading the dump. The checks below rely on these positions.
        ASSERT_EQ(server.requests.size(), 4);
        EXPECT_TRUE(is_dump(server.requests[1]));
        EXPECT_TRUE(QString::fromUtf8(server.requests[2].standard_input)
                        .startsWith(QStringLiteral("DROP DATABASE `shop`;")));
        // The dump is handed over as a file to read from, not as bytes in standard_input.
        EXPECT_EQ(server.requests[3].standard_input_file, dump_path);
        EXPECT_TRUE(server.requests[3].arguments.contains(QStringLiteral("--database=shop")));
    }
}

// With false as second argument the batch has no DROP. A backtick inside a name is doubled, so
// neu`x is written `neu``x` and stays one identifier.
TEST(RestoreBatch, ANewDatabaseIsOnlyMade) {
    EXPECT_EQ(
        restore_target_batch(QStringLiteral("neu`x"), false),
        QStringLiteral(
            "CREATE DATABASE IF NOT EXISTS `neu``x` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;\n"));
}

}  // namespace
