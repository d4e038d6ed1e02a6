/*
 * Runs the gateway's command line inside the test process and checks what an operator gets back:
 * exit code, standard output and error text. The fixture writes a gateway.ini into a temporary
 * directory and run() puts its path before the arguments, so the runs of one test share one state
 * folder and a token made by the first is there for the second. The hub factory hands out a
 * RecordingHub, so these runs need no WireGuard interface. The listing tests at the end bypass the
 * command line and call the formatting functions with fixed times.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <sstream>

#include "auth/agent_token.h"
#include "cli/gateway_cli.h"
#include "cli/operator_listings.h"
#include "gateway/recording_hub.h"

namespace {

struct CliRun {
    int exit_code;
    std::string out;
    std::string err;
};

class OperatorCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile ini(config_path());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral(
                      "[gateway]\noverlay_subnet = 10.66.0.0/24\npublic_endpoint = vpn.example.org:51820\n"
                      "public_domain = example.org\nstate_dir = %1\n")
                      .arg(state_dir())
                      .toUtf8());
    }
    QString config_path() const { return dir_.filePath(QStringLiteral("gateway.ini")); }
    QString state_dir() const { return dir_.filePath(QStringLiteral("state")); }

    CliRun run(std::vector<std::string> arguments) {
        // The option goes first, so the empty argument list in the error cases still names a
        // config and fails for the missing command alone.
        arguments.insert(arguments.begin(), {"--config", config_path().toStdString()});
        std::ostringstream out;
        std::ostringstream err;
        const int code = run_gateway_cli(arguments, out, err,
                                         [](const HubSettings&) { return std::make_unique<RecordingHub>(); });
        return {code, out.str(), err.str()};
    }

    QTemporaryDir dir_;
};

TEST_F(OperatorCommandsTest, ATokenIsPrintedOnceAndOnlyItsHashIsStored) {
    const CliRun added = run({"token", "add", "--label", "Kunde 1", "--agents=appserver-kunde1-*"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    // The token is the first line of standard output. The comparison below shows that it is also
    // the only one, as the confirmation goes to the error stream.
    const std::string token = added.out.substr(0, added.out.find('\n'));
    EXPECT_EQ(added.out, token + "\n");
    EXPECT_NE(added.err.find("Token 1 angelegt"), std::string::npos) << added.err;

    QFile database(state_dir() + QStringLiteral("/gateway.sqlite3"));
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    QByteArray stored = database.readAll();
    QFile wal(state_dir() + QStringLiteral("/gateway.sqlite3-wal"));
    // SQLite may keep committed rows in the write-ahead file until a checkpoint. That file need
    // not exist, so failing to open it is no error.
    if (wal.open(QIODevice::ReadOnly)) {
        stored += wal.readAll();
    }
    // Searches without the token's first four characters, so a copy stored without them would be
    // found too.
    EXPECT_FALSE(stored.contains(QByteArray::fromStdString(token.substr(4))));
    // Finding the hash also shows that the search looked at the bytes where the token was stored.
    EXPECT_TRUE(stored.contains(QByteArray::fromStdString(agent_token_hash(token))));

    const CliRun listed = run({"token", "list"});
    EXPECT_NE(listed.out.find("1  Kunde 1  appserver-kunde1-*  *  "), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find(token), std::string::npos);
}

TEST_F(OperatorCommandsTest, UsageErrorsAndFailuresEndWithExitCode2) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "Fehler: es fehlt ein Befehl\n"},
        {{"token"}, "Fehler: token erwartet add, list oder revoke\n"},
        {{"token", "revoke"}, "Fehler: dem Befehl token revoke fehlt ein Argument\n"},
        {{"token", "revoke", "abc"},
         "Fehler: die Token-ID muss eine Zahl sein, wie token list sie zeigt: abc\n"},
        {{"token", "revoke", "5"}, "Fehler: Es gibt kein Token mit der ID 5.\n"},
        {{"agent", "remove", "pc"}, "Fehler: Es gibt keinen Agenten mit der ID pc.\n"},
        {{"agents", "extra"}, "Fehler: unerwartetes Argument: extra\n"},
        {{"routes", "--label", "x"}, "Fehler: die Option --label gehört zu token add\n"},
        {{"status", "--verbose"}, "Fehler: unbekannte Option: --verbose\n"},
        {{"token", "add", "--subdomains", "shop.*,"}, "enthält ein leeres Muster.\n"},
        {{"token", "add", "--label", "a\nb"}, "keine Steuerzeichen"},
    };
    for (const Case& c : cases) {
        const CliRun result = run(c.arguments);
        EXPECT_EQ(result.exit_code, 2) << c.message;
        // Matched as a part of the error text, so a case may give only the telling piece of a
        // longer message.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("token revoke ID"), std::string::npos);
}

TEST(OperatorListings, OnlineMeansAHeartbeatWithinThreeIntervals) {
    AgentRecord agent;
    EXPECT_FALSE(agent_online(agent, 30, 1000));
    agent.last_heartbeat = 1000;
    // With an interval of 30 the limit is 1000 + 3 * 30 = 1090: that second still counts as
    // online, 1091 does not.
    EXPECT_TRUE(agent_online(agent, 30, 1090));
    EXPECT_FALSE(agent_online(agent, 30, 1091));
}

// What agents sent is shown without its control characters, so a stored error cannot add lines of its
// own to a listing or move the terminal's cursor.
TEST(OperatorListings, AgentValuesCannotForgeLines) {
    AgentRecord agent;
    agent.id = "pc";
    agent.overlay_ip = "10.66.0.2";
    agent.last_error = "Fehler\nfake  10.66.0.9  online\x1b[2J\xc2\x9b";
    std::ostringstream out;
    print_agents(out, {agent}, 30, 0);
    const std::string text = out.str();
    // The line break inside last_error would make a third one if it were printed as it is.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // These two bytes are U+009B in UTF-8, a single control character that can start a terminal
    // sequence just as ESC [ does.
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    // The limit counts bytes: ten letters and the two bytes of the umlaut make 12, and a cut at 11
    // would split the umlaut. It is dropped whole, and the dots come on top of the limit.
    EXPECT_EQ(printable(std::string(10, 'a') + "\xc3\xa4", 11), std::string(10, 'a') + "...");
}

}  // namespace
