/*
 * Checks backups and restores against a running database server, using the real dump and client
 * programs. A test sends SQL batches with sql and answer, runs the jobs through the fixture's
 * runner, and compares the server's answers before and after. What a restore brings back is
 * therefore judged by queries, not by the text of the dump. The last test needs a second thread:
 * run_backup blocks there while the main thread watches the server and kills the dump in the
 * middle.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <thread>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <unistd.h>
#endif

#include "database/admin_sql.h"
#include "database/backup_job.h"
#include "database/real_database_fixture.h"
#include "database/restore_job.h"
#include "support/qstring_printer.h"

namespace {

// A shop with rows that a dump must carry exactly (quotes, line breaks, non-ASCII text, bytes that are
// not UTF-8), a function, a procedure and a trigger.
const QString SHOP_SCHEMA = QStringLiteral(
    "CREATE DATABASE laden;\n"
    "USE laden;\n"
    "CREATE TABLE artikel (id INT PRIMARY KEY, name VARCHAR(100), roh VARBINARY(16), preis DECIMAL(8,2));\n"
    "CREATE TABLE protokoll (artikel INT, was VARCHAR(20));\n"
    "INSERT INTO artikel VALUES (1, 'Grüße', X'00FF0A27', 9.99), (2, 'it''s\\na \\\\ test', NULL, 0.01);\n"
    "CREATE FUNCTION brutto(netto DECIMAL(8,2)) RETURNS DECIMAL(8,2) DETERMINISTIC RETURN netto * 1.19;\n"
    "CREATE PROCEDURE anzahl(OUT n INT) SELECT COUNT(*) INTO n FROM artikel;\n"
    "CREATE TRIGGER neu AFTER INSERT ON artikel FOR EACH ROW INSERT INTO protokoll VALUES (NEW.id, "
    "'neu');\n");

const QString SHOP_ROWS_QUERY = QStringLiteral(
    "SELECT id, name, HEX(roh), preis, %1.brutto(preis) AS brutto FROM %1.artikel ORDER BY id;\n"
    "CALL %1.anzahl(@n);\nSELECT @n AS anzahl;\n"
    "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '%1';\n");

class BackupReal : public RealDatabaseTest {
  protected:
    void SetUp() override {
        RealDatabaseTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so both
        // states are asked for here before the server is started.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        start_and_wait();
    }

    // The ASSERT returns from sql alone; a test that calls it goes on after a failed batch.
    void sql(const QString& batch) {
        const OpResult result = server.run_admin_sql(batch);
        ASSERT_TRUE(result.ok) << result.message.toStdString();
    }

    // Returns a value, so it can only EXPECT. On success the message is the client's output,
    // column headings first: one row 'neu' in column was reads "was\nneu".
    QString answer(const QString& batch) {
        const OpResult result = server.run_admin_sql(batch);
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        return result.message;
    }

    // An empty list of databases asks for every database the server lists.
    BackupRequest request(const QStringList& databases) const {
        return {app.layout(), settings, QString(), databases, QDateTime::currentDateTime()};
    }

    // The target name is independent of the dump, so a dump of laden can also go into laden_kopie.
    RestoreRequest restore_request(const QString& dump_path, const QString& database) const {
        return {app.layout(), settings, QString(), dump_path, database, QDateTime::currentDateTime()};
    }

    // Hidden files are included, so a leftover under a temporary name would show up in the
    // comparisons too.
    QStringList folder_entries() const {
        return QDir(app.layout().BACKUP_DIR).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    ProcessToolRunner runner;
};

TEST_F(BackupReal, DumpDropRestoreGivesTheSameRowsRoutinesAndTriggers) {
    sql(SHOP_SCHEMA);
    const QString before = answer(SHOP_ROWS_QUERY.arg(QStringLiteral("laden")));
    // Guards the comparisons below: two answers that both lacked the rows would also be equal.
    ASSERT_TRUE(before.contains(QStringLiteral("00FF0A27"))) << before.toStdString();

    // Everything: the application's database, none of the server's own.
    const BackupOutcome outcome = run_backup(request({}), runner);
    ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    ASSERT_EQ(outcome.dumps.size(), 1);
    const DatabaseDump& dump = outcome.dumps.first();
    ASSERT_TRUE(dump.ok()) << dump.error.toStdString();
    EXPECT_EQ(dump.database, QStringLiteral("laden"));
    EXPECT_EQ(folder_entries(), QStringList{QFileInfo(dump.path).fileName()});
#ifndef Q_OS_WIN
    // On Unix, Qt reports the current user's rights next to the owner's. With those bits masked
    // off, exactly read and write for the owner must remain, which is mode 0600.
    EXPECT_EQ(QFileInfo(dump.path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif

    // With the database gone, an equal answer afterwards can only come from the dump.
    sql(QStringLiteral("DROP DATABASE laden;\n"));
    const RestoreOutcome restored = run_restore(restore_request(dump.path, QStringLiteral("laden")), runner);
    ASSERT_TRUE(restored.ok()) << restored.error.toStdString();
    EXPECT_FALSE(restored.safety_dump) << "the dropped database needed no dump";
    EXPECT_EQ(answer(SHOP_ROWS_QUERY.arg(QStringLiteral("laden"))), before);

    // Into a new database, beside the first.
    const RestoreOutcome copied =
        run_restore(restore_request(dump.path, QStringLiteral("laden_kopie")), runner);
    ASSERT_TRUE(copied.ok()) << copied.error.toStdString();
    EXPECT_EQ(answer(SHOP_ROWS_QUERY.arg(QStringLiteral("laden_kopie"))), before);
    // The trigger works in the restored database.
    sql(QStringLiteral("INSERT INTO laden_kopie.artikel VALUES (3, 'x', NULL, 1);\n"));
    // protokoll was empty when it was dumped, because the trigger was created after the two
    // inserts. Exactly one row shows that the trigger fired for id 3 and not for the rows the
    // restore itself inserted.
    EXPECT_EQ(answer(QStringLiteral("SELECT was FROM laden_kopie.protokoll;\n")), QStringLiteral("was\nneu"));
}

TEST_F(BackupReal, ARestoreOverAnExistingDatabaseDumpsItFirst) {
    sql(
        QStringLiteral("CREATE DATABASE laden;\nCREATE TABLE laden.t (v VARCHAR(10));\n"
                       "INSERT INTO laden.t VALUES ('damals');\n"));
    const BackupOutcome old = run_backup(request({QStringLiteral("laden")}), runner);
    ASSERT_EQ(old.failed_databases(), QStringList());
    // Row and table list now both differ from the dump, so the queries below can tell the old
    // state from the current one.
    sql(QStringLiteral("UPDATE laden.t SET v = 'heute';\nCREATE TABLE laden.neu (x INT);\n"));

    // Without its dump program the safety dump fails, and the database stays exactly as it is.
    const QString dump_program = app.layout().MARIADB_DUMP_EXE;
    const QString moved = dump_program + QStringLiteral(".weg");
    ASSERT_TRUE(QFile::rename(dump_program, moved));
    const RestoreOutcome refused =
        run_restore(restore_request(old.dumps.first().path, QStringLiteral("laden")), runner);
    // Moved back before the refused restore is checked: a failed ASSERT would skip this line, and
    // the second restore needs the program for its safety dump.
    ASSERT_TRUE(QFile::rename(moved, dump_program));
    // safety_dump is set even when that dump failed; it is empty only when no dump was needed.
    ASSERT_TRUE(refused.safety_dump);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(answer(QStringLiteral("SELECT v FROM laden.t;\nSHOW TABLES FROM laden;\n")),
              QStringLiteral("v\nheute\nTables_in_laden\nneu\nt"));

    const RestoreOutcome outcome =
        run_restore(restore_request(old.dumps.first().path, QStringLiteral("laden")), runner);
    ASSERT_TRUE(outcome.ok()) << outcome.error.toStdString();
    ASSERT_TRUE(outcome.safety_dump);
    QFile safety(outcome.safety_dump->path);
    ASSERT_TRUE(safety.open(QIODevice::ReadOnly));
    EXPECT_TRUE(safety.readAll().contains("'heute'"));
    // The dump's state, with the table it does not hold gone.
    EXPECT_EQ(answer(QStringLiteral("SELECT v FROM laden.t;\nSHOW TABLES FROM laden;\n")),
              QStringLiteral("v\ndamals\nTables_in_laden\nt"));
    // The first backup and the successful safety dump. The refused restore added none.
    EXPECT_EQ(backups_in_folder(app.layout().BACKUP_DIR).size(), 2);
}

#ifdef Q_OS_LINUX
// The process id of this process's child that runs program, or 0.
pid_t child_running(const QByteArray& program) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Entries such as /proc/sys have no stat file, and a process can end between the listing
        // and this open; both are passed over.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        // A process name may itself contain spaces and parentheses, so it ends at the last closing
        // one.
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < open || text.mid(open + 1, close - open - 1) != program) {
            continue;
        }
        // In "812 (mariadb-dump) S 800 ..." the text after the name starts with "S 800", so
        // fields[1] is the parent's id, 800.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // Only a child of this process counts, so a dump that someone else runs on the machine is
        // never killed.
        if (fields.size() > 1 && fields[1].toLongLong() == ::getpid()) {
            return pid_t(entry.toLongLong());
        }
    }
    return 0;
}

TEST_F(BackupReal, ADumpKilledHalfwayLeavesNoCompleteLookingFile) {
    sql(QStringLiteral(
        "CREATE DATABASE laden;\nCREATE TABLE laden.a_erst (v INT);\n"
        "INSERT INTO laden.a_erst VALUES (1), (2), (3);\nCREATE TABLE laden.z_gesperrt (v INT);\n"));
    // A client that holds the second table locked: the dump stops in the middle until it is killed.
    QProcess holder;
    holder.setProgram(app.layout().MARIADB_CLIENT_EXE);
    holder.setArguments({QStringLiteral("--no-defaults"), QStringLiteral("--protocol=tcp"),
                         QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-P"),
                         QString::number(settings.database_port), QStringLiteral("-u"),
                         QStringLiteral("root")});
    holder.start();
    ASSERT_TRUE(holder.waitForStarted());
    // Table locks belong to the session. The sleep keeps the client connected, and with it the
    // lock, while the dump runs into it.
    holder.write("LOCK TABLES laden.z_gesperrt WRITE;\nSELECT SLEEP(120);\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The statements run in order, so a visible sleep means the lock is held. The pattern
            // has no leading wildcard, so this query, which starts with SELECT COUNT, does not
            // count itself.
            return answer(QStringLiteral("SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE "
                                         "INFO LIKE 'SELECT SLEEP%';\n")) == QStringLiteral("n\n1");
        },
        30000));

    std::atomic<bool> done{false};
    BackupOutcome outcome;
    std::thread dumping([&] {
        ProcessToolRunner own_runner;
        outcome = run_backup(request({QStringLiteral("laden")}), own_runner);
        done = true;
    });
    // Killing only once the dump waits for the lock makes sure that it is stopped in the middle of
    // its work.
    const bool waiting_for_lock = QTest::qWaitFor(
        [&] {
            return answer(QStringLiteral("SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE "
                                         "STATE LIKE 'Waiting for table metadata lock';\n")) ==
                   QStringLiteral("n\n1");
        },
        30000);
    const pid_t dump = child_running("mariadb-dump");
    // EXPECT, not ASSERT: returning here would destroy a joinable thread, which ends the whole
    // test program.
    EXPECT_TRUE(waiting_for_lock);
    EXPECT_GT(dump, 0);
    if (dump > 0) {
        ::kill(dump, SIGKILL);
    }
    const bool ended = QTest::qWaitFor([&] { return done.load(); }, 60000);
    // The lock is released only after the wait; released earlier, it could let the dump finish
    // normally.
    holder.kill();
    holder.waitForFinished();
    if (!ended) {
        dumping.detach();
        FAIL() << "the backup did not end after its dump was killed";
    }
    dumping.join();

    ASSERT_EQ(outcome.dumps.size(), 1);
    EXPECT_FALSE(outcome.dumps.first().ok());
    EXPECT_TRUE(backups_in_folder(app.layout().BACKUP_DIR).isEmpty());
    // Stricter than the line before: no file of any name may remain, the temporary one included.
    EXPECT_EQ(folder_entries(), QStringList());
}

#endif

}  // namespace
