/*
 * Checks that a save on a full disk reports the error and leaves the stored settings untouched.
 * The fixture mounts a small tmpfs over the application folder, saves one instance there and fills
 * the rest; the test then adds instances through the normal commands. Mounting needs root, so the
 * tests skip themselves without it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "instances/instance_logic_fixture.h"
#include "platform/atomic_text_file.h"
#include "settings/config_store.h"
#include "support/qstring_printer.h"
#include "support/test_files.h"

#ifndef Q_OS_WIN
#include <unistd.h>

namespace {

// True only if the program ended by itself with code 0 within ten seconds; a program that cannot
// be started gives false too. Output and error text arrive merged in output.
bool run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    }
    return ok;
}

// The instance logic on an application folder that is a small file system of its own, filled up to
// the last byte after server.ini was written.
class FullDisk : public InstanceLogicTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        }
        QString output;
        if (!run(QStringLiteral("mount"),
                 {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                  QStringLiteral("size=256k"), QStringLiteral("tmpfs"), app.path()},
                 &output)) {
            GTEST_SKIP() << "mounting a tmpfs failed: " << output.toStdString();
        }
        // Set only once the mount is there: TearDown also runs after a skip and must not unmount
        // what was never mounted.
        mounted = true;
        // Comes after the mount, which hides whatever the folder held before.
        create_working_folders(app.layout());
        instances = {sample("Alt")};
        save_config(app.layout(), instances, db_settings);
        before = read_all(app.layout().CONFIG_FILE);
        ASSERT_FALSE(before.isEmpty());
        // Fills what is left; dd ends with an error once the file system is full.
        run(QStringLiteral("dd"),
            {QStringLiteral("if=/dev/zero"), "of=" + app.path() + "/filler", QStringLiteral("bs=4k")});
        // Proves the disk is full: even a single byte more must fail to be written.
        ASSERT_FALSE(
            run(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), "of=" + app.path() + "/filler-2",
                                       QStringLiteral("bs=1"), QStringLiteral("count=1")}))
            << "the file system is not full";
    }

    void TearDown() override {
        if (mounted) {
            // The lazy unmount detaches the folder even while something still holds a file open in
            // it.
            run(QStringLiteral("umount"), {QStringLiteral("-l"), app.path()});
        }
    }

    bool mounted = false;
    QByteArray before;
};

TEST_F(FullDisk, SavingShowsTheErrorBoxAndLeavesServerIniAsItWas) {
    editor_answers.push_back(sample("Neu", 8081));

    commands.add_instance();

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Fehler"));
    EXPECT_TRUE(ui.boxes[0].text.contains(QDir::toNativeSeparators(app.layout().CONFIG_FILE)))
        << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.contains("No space left on device")) << ui.boxes[0].text.toStdString();
    EXPECT_NE(ui.status, QStringLiteral("Instanz gespeichert."));
    // Compared byte for byte with the copy taken before the disk was filled, so a truncated or
    // partly written file would show.
    EXPECT_EQ(read_all(app.layout().CONFIG_FILE), before);
    EXPECT_EQ(load_config(app.layout()).instances, QList<Instance>{sample("Alt")});
    // The pattern asks for at least one character after server.ini, so the file itself does not
    // match, but a temporary file beside it would.
    EXPECT_EQ(QDir(app.path())
                  .entryList({QStringLiteral("server.ini?*"), INTERRUPTED_SAVE_PREFIX + "*"},
                             QDir::Files | QDir::Hidden),
              QStringList());

    // With room again, the next save stores the whole list.
    ASSERT_TRUE(QFile::remove(app.path() + "/filler"));
    editor_answers.push_back(sample("Danach", 8082));
    commands.add_instance();
    // Three, not two: "Alt", then "Neu", which stayed in the list in memory although its save
    // failed, and "Danach".
    EXPECT_EQ(load_config(app.layout()).instances.size(), 3);
}

}  // namespace
#endif
