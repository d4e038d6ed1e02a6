/*
 * Checks that ProxyLog appends timestamped lines to its file and that proxy_log_removed turns the
 * "removed" member of an answer into text. The log tests write into a temporary folder and read
 * the file back; they cover the line format, missing folders, a path that cannot be opened and
 * appends from several threads at once. The table at the end gives one answer per kind of
 * "removed" value, plus a missing member and an answer that is no object.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <thread>
#include <vector>

#include "publish/proxy_log.h"
#include "support/qstring_printer.h"
#include "support/test_files.h"

using nlohmann::ordered_json;

TEST(ProxyLog, AppendsTimestampedLinesAndCreatesTheFolder) {
    QTemporaryDir dir;
    // Neither logs nor logs/sub exists in the fresh folder, so the log has to create both.
    const ProxyLog log(dir.filePath(QStringLiteral("logs/sub/proxy-api.log")));
    log.append_proxy_log(QStringLiteral("SYNC START instance=Shop subdomain=shop"));
    log.append_proxy_log(QStringLiteral("HTTP 500 url response=Zeile 1\nZeile 2 äö"));

    const QString text = read_text(log.path());
    // Each message ends with the platform's line end; the line break inside a value stays as it came.
    const QString line_end = QRegularExpression::escape(QString::fromLatin1(LINE_END));
    // Anchored at both ends, so the file may hold these two entries and no others. Inside the raw
    // string, \n is the pattern's escape for the single line feed in the second message.
    const QRegularExpression form(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] SYNC START instance=Shop subdomain=shop)") +
        line_end +
        QStringLiteral(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] HTTP 500 url response=Zeile 1\nZeile 2 äö)") +
        line_end + QStringLiteral("$"));
    EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
}

TEST(ProxyLog, AFileThatCannotBeWrittenLosesOnlyTheLine) {
    QTemporaryDir dir;
    // The log's path is a folder: opening it fails, the call must not.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("proxy-api.log")));
    const ProxyLog log(dir.filePath(QStringLiteral("proxy-api.log")));
    EXPECT_NO_THROW(log.append_proxy_log(QStringLiteral("lost")));
}

TEST(ProxyLog, AppendsFromSeveralThreadsStayWholeLines) {
    QTemporaryDir dir;
    const ProxyLog log(dir.filePath(QStringLiteral("proxy-api.log")));
    const QString payload(2000, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it while the threads run. log and payload
        // can be references, since the threads are joined before either goes away.
        threads.emplace_back([&log, &payload, t] {
            for (int i = 0; i < 50; ++i) {
                log.append_proxy_log(QStringLiteral("T%1 %2").arg(t).arg(payload));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const QStringList lines = read_lines(log.path());
    // 8 threads with 50 appends each give 400 lines; another number means that lines were lost,
    // merged or split.
    ASSERT_EQ(lines.size(), 400);
    for (const QString& line : lines) {
        // A line broken up by another thread's append would lack the 2000 characters at its end or
        // the "] T" after its timestamp.
        EXPECT_TRUE(line.endsWith(payload) && line.contains(QStringLiteral("] T")))
            << line.left(40).toStdString();
    }
}

struct RemovedCase {
    const char* name;
    // A braced list made of pairs that start with a string becomes a JSON object, so {{"removed",
    // 2}} in the table is {"removed":2}.
    ordered_json answer;
    const char* expected;
};

void PrintTo(const RemovedCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyLogRemoved : public testing::TestWithParam<RemovedCase> {};

TEST_P(ProxyLogRemoved, WritesTheMemberAsPlainText) {
    EXPECT_EQ(proxy_log_removed(GetParam().answer), QString::fromUtf8(GetParam().expected));
}

// Booleans come out as True and False; null, a missing member and an answer that is no object all
// give None. Text loses its JSON quotes, and a list is written as JSON without blanks.
INSTANTIATE_TEST_SUITE_P(Answers, ProxyLogRemoved,
                         testing::Values(RemovedCase{"true", {{"ok", true}, {"removed", true}}, "True"},
                                         RemovedCase{"false", {{"removed", false}}, "False"},
                                         RemovedCase{"missing", {{"ok", true}}, "None"},
                                         RemovedCase{"null", {{"removed", nullptr}}, "None"},
                                         RemovedCase{"number", {{"removed", 2}}, "2"},
                                         RemovedCase{"text", {{"removed", "shop.example"}}, "shop.example"},
                                         RemovedCase{"list", {{"removed", {1, 2}}}, "[1,2]"},
                                         RemovedCase{"no object", ordered_json::array(), "None"}),
                         [](const testing::TestParamInfo<RemovedCase>& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "no object" has to become "no_object".
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });
