// Runs a copy of the built program, so the application directory is a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "settings/app_layout.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

#include "support/built_program.h"

namespace {

// Gives each test its own temporary folder with a copy of the program and a single QProcess to run
// it. The output stays in process_ after the run, so tests read it from there.
class ProgramEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_BUILT_PROGRAM();
        base_ = QDir(dir_.path()).canonicalPath();
        program_ = copy_built_program(base_);
        ASSERT_FALSE(program_.isEmpty());
    }

    // Ends a program that is still running, be it after a failed ASSERT or in a test that leaves
    // its window open, before the temporary folder is removed.
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void start(const QStringList& arguments, const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.start(program_, arguments);
        // A failed ASSERT returns from this helper only; the calling code goes on.
        ASSERT_TRUE(process_.waitForStarted(10000));
    }

    // Waits up to a minute for the end and returns the exit code, or -1 when the program crashed
    // or was killed by a signal, so that such an end does not pass for a regular exit code.
    int run(const QStringList& arguments, const QProcessEnvironment& environment) {
        start(arguments, environment);
        EXPECT_TRUE(process_.waitForFinished(60000));
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // Stops at the first folder that is missing. A plain file of the same name does not count as a
    // folder.
    bool working_folders_exist() const {
        for (const char* folder : {"logs", "database/logs", "import", "vpn"}) {
            if (!QFileInfo(base_ + QLatin1Char('/') + QLatin1String(folder)).isDir()) {
                return false;
            }
        }
        return true;
    }

    // No display at all: a run that tried to open one would fail.
    static QProcessEnvironment without_display() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Names the X11 plugin outright, so Qt cannot fall back on a platform that works without a
        // display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    QTemporaryDir dir_;
    QString base_;
    QString program_;
    // Declared last and so destroyed first, before dir_ deletes the folder the program runs from.
    QProcess process_;
};

TEST_F(ProgramEntryTest, HelpNeedsNoDisplayAndCreatesTheFolders) {
    EXPECT_EQ(run({QStringLiteral("--help")}, without_display()), 0);
    EXPECT_TRUE(QString::fromUtf8(process_.readAllStandardOutput()).contains(QStringLiteral("--tray")));
    EXPECT_TRUE(working_folders_exist());
}

TEST_F(ProgramEntryTest, UsageErrorEndsWithTwoBeforeAnyWindow) {
    // A usage error has its own code, 2, apart from the 1 for a missing display. The message
    // belongs on the error output, so the standard output must stay empty.
    EXPECT_EQ(run({QStringLiteral("--no-such-option")}, without_display()), 2);
    EXPECT_FALSE(process_.readAllStandardError().isEmpty());
    EXPECT_TRUE(process_.readAllStandardOutput().isEmpty());
    // The folders are there even after a refused command line, so they are created before the
    // arguments can end the run.
    EXPECT_TRUE(working_folders_exist());
}

// The label serves as test name, and named is the part of the message that must follow the fixed
// first sentence.
struct MissingDisplayCase {
    const char* label;
    const char* display;  // nullptr: DISPLAY not set
    const char* named;
};

void PrintTo(const MissingDisplayCase& c, std::ostream* out) {
    *out << c.label;
}

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in Test a second time.
class MissingDisplayTest : public ProgramEntryTest,
                           public ::testing::WithParamInterface<MissingDisplayCase> {};

TEST_P(MissingDisplayTest, WindowStartEndsWithAGermanMessageAndExitCodeOne) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows draws windows on its own desktop: there is no X or Wayland display to miss";
#endif
    // DISPLAY is removed here first, so the nullptr case runs without it whatever the machine has
    // set.
    QProcessEnvironment environment = without_display();
    if (GetParam().display != nullptr) {
        // A display number nobody serves; xcb tries its local socket only.
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(GetParam().display));
    }
    EXPECT_EQ(run({}, environment), 1);
    const QString err = QString::fromLocal8Bit(process_.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("Das Fenster kann nicht geöffnet werden. ") +
                             QString::fromUtf8(GetParam().named)))
        << err.toStdString();
    // Neither Qt's own platform warnings nor the start of its usual abort text may show up beside
    // the German message.
    EXPECT_FALSE(err.contains(QStringLiteral("qt.qpa"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("This application failed"))) << err.toStdString();
    EXPECT_TRUE(working_folders_exist());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingDisplayTest,
    ::testing::Values(MissingDisplayCase{"display_not_set", nullptr,
                                         "Es ist keine Anzeige eingestellt (DISPLAY ist nicht gesetzt)."},
                      MissingDisplayCase{"display_not_served", ":987",
                                         "Die Anzeige \":987\" (DISPLAY) ist nicht erreichbar."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProgramEntryTest, FolderThatCannotBeCreatedEndsTheRunFirst) {
    // A plain file takes the place of the logs folder. Unlike missing write permission, this also
    // stops a run as root from creating it.
    QFile blocker(base_ + QStringLiteral("/logs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const int exit_code = run({QStringLiteral("--help")}, without_display());
    EXPECT_NE(exit_code, 0);
    // run returns -1 for a crash, so the two checks together ask for a regular exit with an error
    // code.
    EXPECT_NE(exit_code, -1);
    EXPECT_TRUE(process_.readAllStandardOutput().isEmpty());  // the help never came
    EXPECT_TRUE(QString::fromUtf8(process_.readAllStandardError()).contains(QStringLiteral("logs")));
}

#ifdef Q_OS_UNIX

// Whether the process has its own handler for the signal yet (Linux reports it in /proc).
bool catches(qint64 pid, int signal_number) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            // The text after the seven characters of "SigCgt:" is a hexadecimal mask in which
            // signal n has bit n - 1. For SIGTERM, 15, the mask is shifted right by 14, so 4000
            // gives 1 and the answer is true.
            const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return (mask >> (signal_number - 1)) & 1U;
        }
    }
    return false;
}

// The parameter is the number of the signal to send.
class ProgramSignalTest : public ProgramEntryTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSignalTest, WindowRunEndsThroughTheShutdownSequence) {
    if (!QFileInfo::exists(QStringLiteral("/proc/self/status"))) {
        GTEST_SKIP() << "needs /proc to tell when the program is ready";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    start({}, environment);
    // The signal must wait until the program has its handler, because before that the default
    // action would end it at once. Polls every 50 ms for up to 30 seconds of sleep.
    for (int waited = 0; waited < 30000 && !catches(process_.processId(), GetParam()); waited += 50) {
        ASSERT_EQ(process_.state(), QProcess::Running) << process_.readAllStandardError().toStdString();
        QThread::msleep(50);
    }
    // The loop also ends when the time runs out, so the handler is checked once more before the
    // signal is sent.
    ASSERT_TRUE(catches(process_.processId(), GetParam()));
    ASSERT_EQ(::kill(pid_t(process_.processId()), GetParam()), 0);
    ASSERT_TRUE(process_.waitForFinished(30000));
    // A process ended by the signal's default action would be reported as CrashExit; a normal exit
    // shows that the program handled the signal and ended by itself.
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "the signal killed the program";
    EXPECT_EQ(process_.exitCode(), 0);
}

// Each of these signals ends a process that has no handler for it.
INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// The limits line of a running process, as Linux reports it.
QStringList limit_values(qint64 pid, const QByteArray& limit) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    // An unreadable file gives an empty list, which does not equal the expected pair of zeros, so
    // the check fails instead of passing unseen.
    if (!limits.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith(limit)) {
            // After the name come the soft limit, the hard limit and the unit, padded with blanks.
            // "Max core file size   0   unlimited   bytes" gives "0", "unlimited" and "bytes".
            return QString::fromLatin1(line.mid(limit.size())).split(u' ', Qt::SkipEmptyParts);
        }
    }
    return {};
}

// Before the window saves anything, its start removes what saves cut short by a kill left in every
// folder it saves into, and nothing else; the running window allows no core dump.
TEST_F(ProgramEntryTest, WindowStartRemovesInterruptedSavesAndAllowsNoCoreDump) {
    if (!QFileInfo::exists(QStringLiteral("/proc/self/limits"))) {
        GTEST_SKIP() << "needs /proc to see the running program";
    }
    // Stands in for the user's configuration folder through XDG_CONFIG_HOME, so the test leaves
    // the real one alone.
    QTemporaryDir config_home;
    const AppLayout layout(base_);
    const QStringList folders = {base_,
                                 layout.VPN_DIR,
                                 layout.PHP_DIR,
                                 layout.CADDY_RUNTIME_DIR,
                                 layout.PHPMYADMIN_DIR,
                                 layout.IMPORT_DIR,
                                 config_home.path() + QStringLiteral("/veltrane-appserver")};
    // This name must be cleared away in every listed folder. The other one also looks like a
    // temporary file but follows another pattern and must survive.
    const QString ours = QStringLiteral(".veltrane-save-k1ll3d");
    const QString foreign = QStringLiteral("vpn.ini.Ab12Cd");
    for (const QString& folder : folders) {
        // The program has not run yet, so its folders may be missing; mkpath also succeeds for one
        // that exists, such as base_.
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& name : {ours, foreign}) {
            QFile file(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home.path());
    start({}, environment);
    // The SIGTERM handler serves as the sign that the start has got far enough for the leftovers
    // to be checked.
    for (int waited = 0; waited < 30000 && !catches(process_.processId(), SIGTERM); waited += 50) {
        ASSERT_EQ(process_.state(), QProcess::Running) << process_.readAllStandardError().toStdString();
        QThread::msleep(50);
    }
    ASSERT_TRUE(catches(process_.processId(), SIGTERM));

    for (const QString& folder : folders) {
        EXPECT_FALSE(QFileInfo::exists(folder + QLatin1Char('/') + ours)) << folder.toStdString();
        EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + foreign)) << folder.toStdString();
    }
    // Takes the first two values, the soft and the hard limit, and drops the unit. The program
    // must still be running here, as its limits file goes away with it; TearDown ends it
    // afterwards.
    EXPECT_EQ(limit_values(process_.processId(), "Max core file size").mid(0, 2), (QStringList{"0", "0"}));
}

#endif

}  // namespace
