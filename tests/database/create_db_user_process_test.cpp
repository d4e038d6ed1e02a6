// The subcommand as scripts run it: a copy of the built program in a temporary application folder, with a
// stand-in client that waits, so the program can be ended while the client runs.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <nlohmann/json.hpp>

#include "support/process_probe.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

#ifdef Q_OS_LINUX
#include <signal.h>
#endif

#include "support/built_program.h"

namespace {

class CreateDbUserProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_BUILT_PROGRAM();
        base_ = QDir(app.path()).canonicalPath();
        program_ = copy_built_program(base_);
        ASSERT_FALSE(program_.isEmpty());
    }

    // A failed ASSERT can leave a test while the program still runs. It is stopped here and waited
    // for, so that it does not work on in a folder that is about to be removed.
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void start(const QStringList& options) {
        process_.start(program_, QStringList{QStringLiteral("create-db-user")} + options);
        ASSERT_TRUE(process_.waitForStarted(10000));
    }

    nlohmann::ordered_json result(const QString& name) const {
        const QByteArray text = read_all(base_ + QLatin1Char('/') + name);
        // An empty text becomes a null value, because parse throws on empty input.
        return text.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(text.toStdString());
    }

    TempAppDir app;
    QString base_;
    QString program_;
    QProcess process_;
};

TEST_F(CreateDbUserProcess, WorkingFolderFailureEndsWithTwoAndAResultFile) {
    QDir(base_ + QStringLiteral("/import")).removeRecursively();
    // A plain file now has the name of the import folder, so the program cannot create that
    // folder.
    QFile blocker(base_ + QStringLiteral("/import"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start({QStringLiteral("--database"), QStringLiteral("shop"), QStringLiteral("--user"),
           QStringLiteral("app"), QStringLiteral("--output"), QStringLiteral("r.json")});
    ASSERT_TRUE(process_.waitForFinished(30000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 2);
    // A Windows console ends its lines with CR LF.
    const QString told = QString::fromUtf8(process_.readAllStandardError())
                             .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The error belongs on standard error alone; a script that reads standard output must find
    // nothing there.
    EXPECT_TRUE(process_.readAllStandardOutput().isEmpty());
    // The result file is still written, although the working folders could not be prepared.
    const nlohmann::ordered_json written = result(QStringLiteral("r.json"));
    EXPECT_EQ(written["success"], false);
    EXPECT_NE(written["error"].get<std::string>().find("konnte nicht angelegt werden"), std::string::npos)
        << written.dump();
    // The same failure, on one line, for a caller that reads no result file.
    EXPECT_EQ(told, QStringLiteral("Fehler: ") +
                        QString::fromStdString(written["error"].get<std::string>()).simplified() +
                        QLatin1Char('\n'));
}

#ifdef Q_OS_LINUX
// Tests compare this list with one taken earlier, so files that other programs left there do not
// count.
QStringList temporary_veltrane_files() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("veltrane-*")}, QDir::Files | QDir::Hidden);
}

// The parameter is the number of the signal that ends the subcommand.
class EndedSubcommand : public CreateDbUserProcess, public ::testing::WithParamInterface<int> {};

TEST_P(EndedSubcommand, EndsTheClientAndLeavesNoPasswordBehind) {
    QDir().mkpath(app.layout().MARIADB_BIN_DIR);
    QFile client(app.layout().MARIADB_CLIENT_EXE);
    ASSERT_TRUE(client.open(QIODevice::WriteOnly));
    // The script strips the option name from its first argument to get the path of the option
    // file, and copies what it can read there. It writes its process id only afterwards, so once
    // client.pid has content, options.seen is complete. exec keeps the process id, so the number
    // in the file is that of the waiting sleep.
    client.write(QStringLiteral("#!/bin/sh\n"
                                "cat \"${1#--defaults-file=}\" > '%1/options.seen'\n"
                                "echo $$ > '%1/client.pid'\n"
                                "exec sleep 60\n")
                     .arg(base_)
                     .toUtf8());
    client.close();
    client.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QStringList files_before = temporary_veltrane_files();

    start({QStringLiteral("--database"), QStringLiteral("shop"), QStringLiteral("--user"),
           QStringLiteral("app"), QStringLiteral("--admin-password"), QStringLiteral("Wurzel-9d2c"),
           QStringLiteral("--output"), QStringLiteral("r.json")});
    const QString pid_file = base_ + QStringLiteral("/client.pid");
    QDeadlineTimer deadline(20000);
    // The shell creates client.pid before it writes to it, so an empty file means waiting on. The
    // check inside ends the wait early if the subcommand has already gone.
    while (read_all(pid_file).trimmed().isEmpty() && !deadline.hasExpired()) {
        ASSERT_EQ(process_.state(), QProcess::Running);
        QThread::msleep(20);
    }
    const qint64 client_pid = read_all(pid_file).trimmed().toLongLong();
    ASSERT_GT(client_pid, 0) << "the client never ran";
    // The client could read the password through the path it was given, yet no new veltrane- file
    // may have appeared in the temporary folder.
    EXPECT_TRUE(read_all(base_ + QStringLiteral("/options.seen")).contains("Wurzel-9d2c"));
    EXPECT_EQ(temporary_veltrane_files(), files_before) << "the password went to a file";

    // SIGKILL cannot be caught, so in that case the subcommand has no chance to clean up. The
    // client must end and the folder stay unchanged all the same.
    ASSERT_EQ(::kill(pid_t(process_.processId()), GetParam()), 0);
    ASSERT_TRUE(process_.waitForFinished(10000));
    // The client is a process of its own and may end a little after the subcommand, so it gets its
    // own waiting time.
    QDeadlineTimer client_deadline(5000);
    while (process_alive(client_pid) && !client_deadline.hasExpired()) {
        QThread::msleep(20);
    }
    EXPECT_FALSE(process_alive(client_pid)) << "the client outlived the subcommand";
    if (process_alive(client_pid)) {
        ::kill(pid_t(client_pid), SIGKILL);
    }
    EXPECT_EQ(temporary_veltrane_files(), files_before);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedSubcommand, ::testing::Values(SIGTERM, SIGKILL), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "Term" : "Kill");
});
#endif

}  // namespace
