/*
 * Checks which command ping_once hands to the tool runner and how it judges the result. A scripted
 * runner takes the place of the real tool: it records each request and returns a prepared result,
 * so no packet is sent. Exit codes, missing starts, time limits and output text are thereby tested
 * without a network.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include "fakes/scripted_tool_runner.h"
#include "platform/ping.h"
#include "support/ping_arguments.h"

namespace {

TEST(Ping, SendsOneRequestWithAShortWait) {
    ScriptedToolRunner runner([](const ToolRun&) { return ScriptedToolRunner::exited(0, PING_REPLY); });
    EXPECT_TRUE(ping_once(runner, QStringLiteral("10.66.0.1")).answered);
    // An assertion that stops the test, because the lines below index the first request.
    ASSERT_EQ(runner.requests.size(), 1);
    EXPECT_EQ(runner.requests[0].program, QStringLiteral("ping"));
    EXPECT_EQ(runner.requests[0].arguments, PING_ONE_SHORT_REQUEST + QStringList({"10.66.0.1"}));
    EXPECT_EQ(runner.requests[0].timeout_ms, 5000);
    EXPECT_EQ(runner.requests[0].output_encoding, ToolOutputEncoding::ConsoleCodePage);
}

// The runner has no script because only the recorded arguments count. The source option and its
// address must come before the target, which stays last.
TEST(Ping, SendsFromTheGivenSourceAddress) {
    ScriptedToolRunner runner;
    ping_once(runner, QStringLiteral("10.66.0.1"), QStringLiteral("10.66.0.7"));
    ASSERT_EQ(runner.requests.size(), 1);
    EXPECT_EQ(runner.requests[0].arguments,
              PING_ONE_SHORT_REQUEST + QStringList({PING_SOURCE_OPTION, "10.66.0.7", "10.66.0.1"}));
}

// Labels may contain spaces since they are only printed with the parameter; the suite has no name
// generator, so gtest numbers its tests.
struct PingCase {
    const char* label;
    ToolResult result;
};

void PrintTo(const PingCase& c, std::ostream* out) {
    *out << c.label;
}

// A started tool that ran into its limit, as distinct from the default ToolResult that stands for
// one that did not start.
ToolResult timed_out() {
    ToolResult result;
    result.started = true;
    result.timed_out = true;
    return result;
}

class PingWithoutAnswer : public ::testing::TestWithParam<PingCase> {};

TEST_P(PingWithoutAnswer, CountsAsUnreachable) {
    // GetParam is a static member, so the lambda needs no capture to reach the current case.
    ScriptedToolRunner runner([](const ToolRun&) { return GetParam().result; });
    EXPECT_FALSE(ping_once(runner, QStringLiteral("10.66.0.1")).answered);
}

#ifdef Q_OS_WIN
// A router's "unreachable" ends the Windows tool with 0 as well; it is no answer from the host.
TEST(Ping, WindowsUnreachableWithExitCodeZeroIsNoAnswer) {
    // Both the German and the English wording are tried, so the verdict cannot hang on one display
    // language.
    for (const QString& output : {QStringLiteral("Antwort von 10.66.0.9: Zielhost nicht erreichbar.\n"),
                                  QStringLiteral("Reply from 10.66.0.9: Destination host unreachable.\n")}) {
        ScriptedToolRunner runner([&](const ToolRun&) { return ScriptedToolRunner::exited(0, output); });
        EXPECT_FALSE(ping_once(runner, QStringLiteral("10.66.0.1")).answered) << output.toStdString();
    }
}
#endif

// The three line breaks in the expected text are the one ending the first channel, the one joining
// the two, and the one opening the second. The break after "Warnung" is trimmed.
TEST(Ping, ItsOutputJoinsBothChannels) {
    ScriptedToolRunner runner([](const ToolRun&) {
        return ScriptedToolRunner::exited(0, QStringLiteral("64 bytes from 10.66.0.1\n"),
                                          QStringLiteral("\nWarnung\n"));
    });
    EXPECT_EQ(ping_once(runner, QStringLiteral("10.66.0.1")).output,
              QStringLiteral("64 bytes from 10.66.0.1\n\n\nWarnung"));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PingWithoutAnswer,
                         ::testing::Values(PingCase{"no reply", ScriptedToolRunner::exited(1)},
                                           PingCase{"no route or bind error", ScriptedToolRunner::exited(2)},
                                           PingCase{"not started", ToolResult{}},
                                           PingCase{"time limit", timed_out()}));

}  // namespace
