/*
 * Checks the polling reader that follows a growing log file and hands out its text in pieces. A
 * poll answers Restarted with text that replaces what was shown, Appended with text to add to it,
 * Unchanged, or Missing. The tail remembers its position between polls, so the order of writes and
 * polls is what these tests are about. Its second argument bounds how many bytes one poll loads.
 */
#include "logs/log_tail.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/qstring_printer.h"

namespace {

using Kind = LogTail::Update::Kind;

class LogTailTest : public ::testing::Test {
  protected:
    // Opens, writes and closes in one go, so the next poll sees the full change. The default mode
    // empties an existing file first.
    void write(const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
        QFile file(path);
        ASSERT_TRUE(file.open(mode));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    void append(const QByteArray& bytes) { write(bytes, QIODevice::Append); }

    // Lines "line 0000\n" ... of 10 bytes each.
    static QByteArray numbered_lines(int from, int count) {
        // The fixed width turns line numbers into byte offsets: line n starts at byte 10 * n, as
        // long as n has at most four digits.
        QByteArray bytes;
        for (int i = from; i < from + count; ++i) {
            bytes += QByteArray("line ") + QByteArray::number(i).rightJustified(4, '0') + '\n';
        }
        return bytes;
    }

    QTemporaryDir dir;
    // Built from dir, so it must stay declared after it.
    QString path = dir.filePath(QStringLiteral("caddy-local.log"));
};

TEST_F(LogTailTest, ASmallFileComesWholeAndGrowthIsAppended) {
    write("first\nsecond\n");
    LogTail tail(path, 1024);
    const LogTail::Update first = tail.poll();
    EXPECT_EQ(first.kind, Kind::Restarted);
    EXPECT_EQ(first.text, QStringLiteral("first\nsecond\n"));
    EXPECT_FALSE(first.cut);

    EXPECT_EQ(tail.poll().kind, Kind::Unchanged);
    append("third\n");
    const LogTail::Update grown = tail.poll();
    EXPECT_EQ(grown.kind, Kind::Appended);
    EXPECT_EQ(grown.text, QStringLiteral("third\n"));
    EXPECT_EQ(tail.poll().kind, Kind::Unchanged);
}

TEST_F(LogTailTest, AFileLargerThanTheBoundLoadsOnlyItsEndFromALineStart) {
    write(numbered_lines(0, 10000));  // 100 000 bytes
    LogTail tail(path, 1005);
    const LogTail::Update update = tail.poll();
    EXPECT_EQ(update.kind, Kind::Restarted);
    EXPECT_TRUE(update.cut);
    // 1005 bytes reach into line 9899; the view begins with the next whole line.
    EXPECT_EQ(update.text, QString::fromLatin1(numbered_lines(9900, 100)));
}

TEST_F(LogTailTest, GrowthLargerThanTheBoundIsReadFromTheEndAgain) {
    write(numbered_lines(0, 10));
    LogTail tail(path, 1000);
    tail.poll();
    append(numbered_lines(10, 500));
    const LogTail::Update update = tail.poll();
    EXPECT_EQ(update.kind, Kind::Restarted);
    EXPECT_TRUE(update.cut);
    // The bound falls exactly at the start of line 410, which is kept.
    EXPECT_EQ(update.text, QString::fromLatin1(numbered_lines(410, 100)));
}

TEST_F(LogTailTest, ATruncatedOrReplacedFileStartsOver) {
    struct Case {
        const char* what;
        QByteArray replacement;
    };
    const QList<Case> cases = {
        {"truncated to nothing", ""},
        {"truncated and written again", "new\n"},
        // As long as before and longer: only the bytes before the read position tell it apart.
        {"replaced by another file of the same size", numbered_lines(500, 20)},
        {"replaced by a longer file", numbered_lines(500, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(numbered_lines(0, 20));
        // The bound is well above the 200 to 300 bytes in play, so a restart here comes from the
        // replacement and not from too much growth.
        LogTail tail(path, 4096);
        ASSERT_EQ(tail.poll().kind, Kind::Restarted);
        write(c.replacement);  // WriteOnly truncates
        // A file emptied to nothing must also report Restarted, with empty text, or the old lines
        // would stay on view.
        const LogTail::Update update = tail.poll();
        EXPECT_EQ(update.kind, Kind::Restarted);
        EXPECT_EQ(update.text, QString::fromLatin1(c.replacement));
        // After the restart the position must lie at the end of the new content, or this growth
        // would come back with old text or not at all.
        append("after\n");
        const LogTail::Update grown = tail.poll();
        EXPECT_EQ(grown.kind, Kind::Appended);
        EXPECT_EQ(grown.text, QStringLiteral("after\n"));
    }
}

TEST_F(LogTailTest, AMissingFileIsReportedOnceAndFollowedOnceItAppears) {
    LogTail tail(path, 1024);
    EXPECT_EQ(tail.poll().kind, Kind::Missing);
    // Missing marks the change and not the state: while the file stays away, further polls say
    // Unchanged. Once it has been there and is removed, Missing comes again.
    EXPECT_EQ(tail.poll().kind, Kind::Unchanged);
    write("created\n");
    const LogTail::Update created = tail.poll();
    EXPECT_EQ(created.kind, Kind::Restarted);
    EXPECT_EQ(created.text, QStringLiteral("created\n"));

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(tail.poll().kind, Kind::Missing);
    write("again\n");
    EXPECT_EQ(tail.poll().text, QStringLiteral("again\n"));
}

TEST_F(LogTailTest, ACharacterSplitBetweenTwoWritesArrivesWholeAndCrLfBecomesOneBreak) {
    // "ü" is two bytes in UTF-8. The first poll must hold back the lone first byte instead of
    // showing a replacement character, and the next one joins it with the second.
    const QByteArray umlaut = QStringLiteral("ü").toUtf8();
    write("Gr" + umlaut.left(1));
    LogTail tail(path, 1024);
    EXPECT_EQ(tail.poll().text, QStringLiteral("Gr"));
    append(umlaut.mid(1) + "n\r\n");
    EXPECT_EQ(tail.poll().text, QStringLiteral("ün\n"));
}

}  // namespace
