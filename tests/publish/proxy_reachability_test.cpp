/*
 * Runs the connectivity check for a proxy API against a real TCP port on the local machine, while
 * the ping is played by a scripted runner and the tunnel's state is a flag on a fake. Each test
 * passes a target, the machine's own overlay address, the tunnel, the runner and the log, then
 * compares the result with what the runner recorded and what reached the log file. The tunnel
 * counts as stopped until a test sets its running flag, so tests that want to get as far as ping
 * and TCP must set it before the call.
 */
#include <gtest/gtest.h>
#include <QTcpServer>
#include <QTemporaryDir>

#include "fakes/fake_tunnel_service.h"
#include "fakes/scripted_tool_runner.h"
#include "publish/proxy_log.h"
#include "publish/proxy_reachability.h"
#include "support/ping_arguments.h"
#include "support/qstring_printer.h"
#include "support/test_files.h"

namespace {

// The proxy API's place: a listener on 127.0.0.1, or a port nothing listens on.
struct Target {
    QTcpServer listener;
    ProxyTarget target{QStringLiteral("127.0.0.1"), 0};

    // Even the port that nothing listens on is opened first: the system picks a free one, and
    // closing it again leaves a number that refuses connections. A fixed number could belong to
    // another program.
    explicit Target(bool listening) {
        listener.listen(QHostAddress::LocalHost, 0);
        // Has to be read before the close below, because QTcpServer reports port 0 once it no
        // longer listens.
        target.port = listener.serverPort();
        if (!listening) {
            listener.close();
        }
    }
};

// Cuts at the first "] ", so brackets later in the message survive: in "[t] ping a" it is found at
// index 2, and mid(4) gives "ping a".
QStringList log_messages(const ProxyLog& log) {
    QStringList messages;
    for (const QString& line : read_lines(log.path())) {
        // A line of its own is "[timestamp] message"; a value spanning lines continues without one.
        messages << (line.startsWith(QLatin1Char('[')) ? line.mid(line.indexOf(QStringLiteral("] ")) + 2)
                                                       : line);
    }
    return messages;
}

}  // namespace

class ProxyReachability : public testing::Test {
  protected:
    QTemporaryDir dir;
    // Declared after dir because its initialiser asks dir for the path. Googletest builds a new
    // fixture for each test, so no log carries over.
    ProxyLog log{dir.filePath(QStringLiteral("proxy-api.log"))};
    FakeTunnelService tunnel;
};

TEST_F(ProxyReachability, AStoppedTunnelFailsBeforeAnythingIsTriedOrLogged) {
    ScriptedToolRunner runner;
    // The target does listen, so the failure can come only from the tunnel.
    Target target(true);
    const OpResult result =
        check_proxy_api_connectivity(target.target, QStringLiteral("10.66.0.7"), tunnel, runner, log);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("WireGuard-Dienst ist nicht verbunden."));
    EXPECT_TRUE(runner.requests.isEmpty());
    // A missing file is a stronger check than an empty one: neither building the log object nor
    // the refused check may create it.
    EXPECT_FALSE(QFile::exists(log.path()));
}

// One combination of TCP and ping. listening and ping_answers set up the surroundings, ok and
// message are what must come out; in the table below ok equals listening in each row, which is the
// rule under test.
struct ReachCase {
    const char* name;
    bool listening;
    bool ping_answers;
    bool ok;
    const char* message;  // %1 stands for the port
};

// Googletest finds this through the argument's type and uses it in failure output; without it the
// struct would be shown as raw bytes.
void PrintTo(const ReachCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyReachabilityOutcomes : public ProxyReachability, public testing::WithParamInterface<ReachCase> {};

TEST_P(ProxyReachabilityOutcomes, OnlyTcpDecidesAndPingChoosesTheWording) {
    const ReachCase& c = GetParam();
    tunnel.running = true;
    // Both cases print the same two texts, so the exit code alone tells an answer (0) from none
    // (1). Capturing c by reference is fine because the parameter outlives the test body.
    ScriptedToolRunner runner([&c](const ToolRun&) {
        return ScriptedToolRunner::exited(c.ping_answers ? 0 : 1, PING_REPLY, QStringLiteral("ping: mehr"));
    });
    Target target(c.listening);
    const OpResult result =
        check_proxy_api_connectivity(target.target, QStringLiteral("-"), tunnel, runner, log);

    EXPECT_EQ(result.ok, c.ok);
    // The port differs from run to run, so the expected texts carry %1 and are filled in here.
    const QString port = QString::number(target.target.port);
    EXPECT_EQ(result.message, QString::fromUtf8(c.message).arg(port));
    const QStringList messages = log_messages(log);
    // An assertion that ends the test, since the lines below index messages 0 to 2.
    ASSERT_EQ(messages.size(), 3);  // the ping output spans two lines
    EXPECT_EQ(messages[0],
              QStringLiteral("CONNECTIVITY ping host=127.0.0.1 ok=%1 output=%2")
                  .arg(c.ping_answers ? QStringLiteral("True") : QStringLiteral("False"), PING_REPLY));
    EXPECT_EQ(messages[1], QStringLiteral("ping: mehr"));
    // On success the line still ends in "error=" with nothing after it; the form stays the same
    // for both outcomes.
    EXPECT_EQ(messages[2],
              c.listening ? QStringLiteral("CONNECTIVITY tcp 127.0.0.1:%1 ok=True error=").arg(port)
                          : QStringLiteral("CONNECTIVITY tcp 127.0.0.1:%1 ok=False error=ConnectionRefused: "
                                           "Verbindung abgelehnt")
                                .arg(port));
}

INSTANTIATE_TEST_SUITE_P(
    TcpAndPing, ProxyReachabilityOutcomes,
    testing::Values(
        ReachCase{"both", true, true, true, "VPN-Ziel erreichbar: 127.0.0.1:%1 (Ping und TCP OK)"},
        ReachCase{"tcp_only", true, false, true,
                  "VPN-Ziel erreichbar: 127.0.0.1:%1 (TCP OK, Ping ohne Antwort)"},
        ReachCase{"ping_only", false, true, false,
                  "127.0.0.1 ist per Ping erreichbar, aber Port %1 ist nicht erreichbar. ConnectionRefused: "
                  "Verbindung abgelehnt"},
        ReachCase{
            "neither", false, false, false,
            "VPN-Ziel 127.0.0.1:%1 ist nicht erreichbar. TCP: ConnectionRefused: Verbindung abgelehnt"}),
    [](const testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

// An overlay address as configured, and the source address that ping should be given for it.
struct SourceCase {
    const char* name;
    const char* vpn_wg_ip;
    const char* source;  // empty: no source option
};

void PrintTo(const SourceCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyReachabilityPingSource : public ProxyReachability,
                                    public testing::WithParamInterface<SourceCase> {};

TEST_P(ProxyReachabilityPingSource, PingsFromADottedOverlayAddressOnly) {
    tunnel.running = true;
    ScriptedToolRunner runner;
    Target target(true);
    check_proxy_api_connectivity(target.target, QString::fromUtf8(GetParam().vpn_wg_ip), tunnel, runner, log);
    // One run is expected, and the code below reads requests[0], so a different count has to stop
    // the test here.
    ASSERT_EQ(runner.requests.size(), 1);
    const QStringList arguments = runner.requests[0].arguments;
    EXPECT_EQ(runner.requests[0].program, QStringLiteral("ping"));
    EXPECT_EQ(arguments.last(), QStringLiteral("127.0.0.1"));
    const QString source = QString::fromUtf8(GetParam().source);
    QStringList expected = PING_ONE_SHORT_REQUEST;
    if (!source.isEmpty()) {
        expected << PING_SOURCE_OPTION << source;
    }
    expected << QStringLiteral("127.0.0.1");
    EXPECT_EQ(arguments, expected);
}

// The blanks around the dotted address must be trimmed off. "10.66.7" has two dots where a full
// address has three, so it gets no source option, just like the dash, the empty text and the IPv6
// address.
INSTANTIATE_TEST_SUITE_P(Addresses, ProxyReachabilityPingSource,
                         testing::Values(SourceCase{"dash", "-", ""}, SourceCase{"empty", "", ""},
                                         SourceCase{"ipv6", "fd00::7", ""},
                                         SourceCase{"dotted", " 10.66.0.7 ", "10.66.0.7"},
                                         SourceCase{"two_dots", "10.66.7", ""}),
                         [](const testing::TestParamInfo<SourceCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ProxyReachability, APingThatCannotStartCountsAsNoAnswerWithItsReason) {
    tunnel.running = true;
    ScriptedToolRunner runner([](const ToolRun&) {
        // No exit code is scripted here, just an error text: this is how the test describes a
        // program that did not start.
        ToolResult result;
        result.error_text = QStringLiteral("No such file or directory");
        return result;
    });
    Target target(true);
    const OpResult result =
        check_proxy_api_connectivity(target.target, QStringLiteral("-"), tunnel, runner, log);
    // A missing ping program must not turn a reachable port into a failure; the message is the
    // same as for an unanswered ping, and the cause is found in the log.
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.message.endsWith(QStringLiteral("(TCP OK, Ping ohne Antwort)")));
    // value(0) gives an empty string if nothing was logged, so the test then fails with a message
    // instead of reading past the end.
    EXPECT_TRUE(log_messages(log).value(0).startsWith(QStringLiteral(
        "CONNECTIVITY ping host=127.0.0.1 ok=False output=StartFailed: ping konnte nicht gestartet werden")))
        << log_messages(log).value(0).toStdString();
}
