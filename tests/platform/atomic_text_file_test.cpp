/*
 * Saves files into a fresh temporary folder and then looks at three things: the content, the
 * permissions and what else lies in the folder. The listing matters as much as the content,
 * because a save goes through a file of its own that must be gone afterwards, whether the save
 * succeeded or failed. Files left by interrupted saves are imitated by name and then cleared with
 * remove_interrupted_saves.
 */
#include "platform/atomic_text_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/app_error.h"
#include "support/test_files.h"

namespace {

constexpr QFileDevice::Permissions OWNER_RW = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The bits Unix has; Qt's "user" bits repeat the owner's.
constexpr QFileDevice::Permissions UNIX_BITS =
    QFileDevice::Permissions(0x7777) & ~QFileDevice::Permissions(0x0700);

// Hidden entries are listed too, since QDir skips dot files by default on Unix and a leftover
// would go unnoticed. The order by name lets callers compare with a fixed list.
QStringList names(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

void write_plain(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST(AtomicTextFileTest, ReplacesTheFileAndLeavesNothingBeside) {
    QTemporaryDir dir;
    // The folder sub does not exist yet, so the first save has to create it; the second one
    // replaces an existing file.
    const QString path = dir.filePath(QStringLiteral("sub/server.ini"));
    write_file_atomically(path, "alt");
    write_file_atomically(path, "neu");
    EXPECT_EQ(read_all(path), QByteArray("neu"));
    EXPECT_EQ(names(dir.filePath(QStringLiteral("sub"))), QStringList{"server.ini"});
}

TEST(AtomicTextFileTest, AFailedSaveKeepsTheTargetAndRemovesItsOwnFile) {
    QTemporaryDir dir;
    // A folder in the target's place cannot be replaced by a file.
    const QString path = dir.filePath(QStringLiteral("vpn.ini"));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inhalt")));
    try {
        write_file_atomically(path, "neu", true);
        ADD_FAILURE() << "the save did not fail";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")))
            << error.message().toStdString();
    }
    // The outer listing shows that no temporary file stayed beside the target, the inner one that
    // the folder in the target's place kept its content.
    EXPECT_EQ(names(dir.path()), QStringList{"vpn.ini"});
    EXPECT_EQ(names(path), QStringList{"inhalt"});
}

#ifndef Q_OS_WIN
// Secrets are owner-only whatever the file they replace allowed; other files keep what the replaced one had.
TEST(AtomicTextFileTest, SecretsAreOwnerOnlyAndOtherFilesKeepTheirPermissions) {
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("private.key"));
    const QString plain = dir.filePath(QStringLiteral("php.ini"));
    for (const QString& path : {secret, plain}) {
        write_plain(path, "alt");
        // Both files start out readable by everyone, so a secret that took over the old
        // permissions would show up below.
        ASSERT_TRUE(QFile::setPermissions(path, OWNER_RW | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    write_file_atomically(secret, "neu", true);
    write_file_atomically(plain, "neu");
    EXPECT_EQ(QFile::permissions(secret) & UNIX_BITS, OWNER_RW);
    EXPECT_EQ(QFile::permissions(plain) & UNIX_BITS,
              OWNER_RW | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    // With no file to replace there are no permissions to take over, and the secret must still be
    // owner-only.
    const QString new_secret = dir.filePath(QStringLiteral("neu.key"));
    write_file_atomically(new_secret, "neu", true);
    EXPECT_EQ(QFile::permissions(new_secret) & UNIX_BITS, OWNER_RW);
}
#endif

// The start's clean-up removes files of our naming only: never the user's files, a folder or another
// program's temporary file.
TEST(AtomicTextFileTest, RemovingInterruptedSavesTouchesOnlyOurFiles) {
    QTemporaryDir dir;
    const QStringList ours = {INTERRUPTED_SAVE_PREFIX + "a1b2c3d4e5f6", INTERRUPTED_SAVE_PREFIX + "XyZ012"};
    // Near misses of the naming. The last one carries the whole prefix at its end, so a search for
    // the prefix anywhere in the name would wrongly delete it.
    const QStringList others = {"vpn.ini", "vpn.ini.Ab12Cd", ".veltrane-savex", "veltrane-save-abc",
                                "server.ini" + INTERRUPTED_SAVE_PREFIX};
    for (const QString& name : ours + others) {
        write_plain(dir.filePath(name), "x");
    }
    ASSERT_TRUE(QDir().mkpath(dir.filePath(INTERRUPTED_SAVE_PREFIX + "ordner")));

    remove_interrupted_saves(dir.path());

    // The folder bears the prefix but must survive. The list is sorted again because names()
    // returns its entries by name.
    QStringList expected = others;
    expected.append(INTERRUPTED_SAVE_PREFIX + "ordner");
    expected.sort();
    EXPECT_EQ(names(dir.path()), expected);
    remove_interrupted_saves(dir.filePath(QStringLiteral("fehlt")));  // a missing folder is no error
}

}  // namespace
