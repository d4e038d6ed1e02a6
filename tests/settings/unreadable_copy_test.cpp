/*
 * Checks the name keep_unreadable_copy gives a copy when the timestamped name is already taken,
 * and that content which already has a copy adds no further file. The settings file itself is not
 * created here: only its path is passed, and the copy's content comes from the second argument.
 */
#include "settings/unreadable_copy.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void write_bytes(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(UnreadableCopyTest, TakenNameGetsACounterAndTheOldCopyStays) {
    QTemporaryDir dir;
    const QString path = dir.filePath("server.ini");
    // Both the current second and the next one are taken, so the copy cannot fall on a free name.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (const QDateTime& time : {now, now.addSecs(1)}) {
        taken << "server.ini.unreadable-" + time.toString("yyyyMMdd-HHmmss");
        write_bytes(dir.filePath(taken.last()), "older copy");
    }

    keep_unreadable_copy(path, "new content");

    const QStringList names =
        QDir(dir.path()).entryList({"server.ini.unreadable-*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 3);
    for (const QString& name : taken) {
        EXPECT_EQ(read_bytes(dir.filePath(name)), "older copy");
    }
    QStringList added;
    for (const QString& name : names) {
        // A name without a counter ends in six digits for the time, so "-2" at the end can only be
        // the counter.
        if (name.endsWith("-2")) {
            added << name;
        }
    }
    ASSERT_EQ(added.size(), 1) << names.join(' ').toStdString();
    // Which of the two names remains depends on the second in which the call ran.
    EXPECT_TRUE(taken.contains(added.at(0).chopped(2)));
    EXPECT_EQ(read_bytes(dir.filePath(added.at(0))), "new content");

    // This content matches the two older copies and the next call's matches the "-2" copy, so the
    // count stays at three.
    keep_unreadable_copy(path, "older copy");
    keep_unreadable_copy(path, "new content");
    EXPECT_EQ(QDir(dir.path()).entryList({"server.ini.unreadable-*"}, QDir::Files).size(), 3)
        << "content that has a copy is not copied again";
}

}  // namespace
