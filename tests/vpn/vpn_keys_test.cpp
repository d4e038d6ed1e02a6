/*
 * Tests how ensure_vpn_keys finds, keeps or makes the WireGuard key pair in a temporary
 * application folder. Tests of real key material run the installed key tool and check each new
 * public key by deriving it again from the stored private key. The others hand in a scripted
 * runner, which answers in the tool's place and records what it was asked. The parameterized cases
 * at the end let one of the two tool calls go wrong and check the message and that no key file is
 * left.
 */
#include "vpn/vpn_keys.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "fakes/scripted_tool_runner.h"
#include "platform/app_error.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"
#include "vpn/require_key_tool.h"
#ifdef Q_OS_WIN
#include "platform/windows/owner_only_rules.h"
#endif

namespace {

class VpnKeysTest : public ::testing::Test {
  protected:
    // The folder has to exist before write() is used, as QFile creates a file but not the folders
    // above it.
    void SetUp() override {
        QDir().mkpath(layout().VPN_DIR);
        const WireGuardTools installed = installed_key_tools(layout());
        key_tool_installed = !installed.key_tool.isEmpty();
        // The default paths stay when nothing is installed, so the tests with a scripted runner
        // still pass non-empty tool paths.
        if (key_tool_installed) {
            tools = installed;
        }
#ifndef Q_OS_WIN
        // A fatal failure in SetUp makes GoogleTest skip the test body, so here no test runs
        // against the default paths.
        ASSERT_TRUE(key_tool_installed) << WIREGUARD_PRODUCT.toStdString() << " is not installed";
#endif
    }
    const AppLayout& layout() const {
        return dir.layout();
    }
    // Opened without the Text flag, so the bytes reach the disk unchanged and "\r\n" and "\n" can
    // be told apart on every platform. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void write(const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Derives the public key independently of ensure_vpn_keys: the private key goes to the tool's
    // standard input with a line end, and the printed line comes back trimmed. The tool's exit
    // code is not looked at, so a refused key shows as an empty string.
    QString public_key_of(const QString& private_key) {
        ToolRun run;
        run.program = tools.key_tool;
        run.arguments = {QStringLiteral("pubkey")};
        run.standard_input = private_key.toUtf8() + '\n';
        return run_tool(run).standard_output.trimmed();
    }

    // Must stay declared before tools, whose default value calls layout() and so needs this member
    // already built.
    TempAppDir dir;
    ProcessToolRunner real_runner;
    // The system's tools; where there are none, the place in the application folder they would be found.
    WireGuardTools tools{layout().WIREGUARD_DIR + "/" + WIREGUARD_TUNNEL_TOOL,
                         layout().WIREGUARD_DIR + "/" + WIREGUARD_KEY_TOOL};
    bool key_tool_installed = false;
};

TEST_F(VpnKeysTest, WithoutKeysANewOwnerOnlyPairIsMadeWithTheRealKeyTool) {
    REQUIRE_KEY_TOOL();
    const QString public_key = ensure_vpn_keys(layout(), real_runner, tools);
    const QString private_key = read_text(layout().VPN_PRIVATE_KEY);
    // The key and the platform's line end.
    const QString line_end = with_line_ends(QStringLiteral("\n"));
    // A key has 32 bytes, which base64 turns into 11 groups of 4 characters, 44 in all. With "\n"
    // the file holds 45 characters, with "\r\n" 46.
    EXPECT_EQ(private_key.size(), 44 + line_end.size());
    EXPECT_TRUE(private_key.endsWith(line_end));
    EXPECT_EQ(read_text(layout().VPN_PUBLIC_KEY), public_key + line_end);
    // Trimmed first, because public_key_of adds a line end of its own.
    EXPECT_EQ(public_key, public_key_of(private_key.trimmed()));
#ifdef Q_OS_WIN
    // Windows keeps the file to its owner by its access list, which Qt's permission bits do not show.
    EXPECT_EQ(owner_only_problem(QDir::toNativeSeparators(layout().VPN_PRIVATE_KEY).toStdWString()), "");
#else
    // Qt reports the owner's rights twice, as Owner and as User for the current user, so mode 0600
    // gives these four flags. Comparing for equality also catches a group or other bit.
    EXPECT_EQ(QFile::permissions(layout().VPN_PRIVATE_KEY), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                QFileDevice::ReadUser |
                                                                QFileDevice::WriteUser);
#endif
}

// The example pair of RFC 7748 (6.1): the key tool, the system's or the tests' own, derives the public key
// WireGuard would, also from a key with a Windows line end, and refuses what is no key without output.
TEST_F(VpnKeysTest, TheKeyToolDerivesTheRfcExamplePublicKeyAndRefusesWhatIsNoKey) {
    REQUIRE_KEY_TOOL();
    const QString alice_private = QStringLiteral("dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=");
    const QString alice_public = QStringLiteral("hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
    EXPECT_EQ(public_key_of(alice_private), alice_public);
    EXPECT_EQ(public_key_of(alice_private + "\r"), alice_public);
    // In turn: nothing, too short, the right 44 characters that hold only 31 bytes because of the
    // second "=", a character outside the base64 alphabet, and a valid key with one character too
    // many.
    for (const char* not_a_key :
         {"", "kurz", "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LC==",
          "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LC!=", "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=A"}) {
        ToolRun run;
        run.program = tools.key_tool;
        run.arguments = {QStringLiteral("pubkey")};
        run.standard_input = QByteArray(not_a_key) + '\n';
        const ToolResult result = run_tool(run);
        EXPECT_EQ(result.exit_code, 1) << not_a_key;
        EXPECT_EQ(result.standard_output, QString()) << not_a_key;
    }
}

TEST_F(VpnKeysTest, APresentPairIsKeptAndItsPublicKeyReturnedTrimmed) {
    write(layout().VPN_PRIVATE_KEY, "privat\n");
    write(layout().VPN_PUBLIC_KEY, "  oeffentlich \r\n");
    ScriptedToolRunner runner;
    EXPECT_EQ(ensure_vpn_keys(layout(), runner, tools), "oeffentlich");
    // No recorded request means that a complete pair is used without starting the tool, which
    // could otherwise replace an identity the controller already knows.
    EXPECT_TRUE(runner.requests.isEmpty());
    EXPECT_EQ(read_text(layout().VPN_PRIVATE_KEY), "privat\n");
}

TEST_F(VpnKeysTest, OnlyAPublicKeyMeansBothAreNew) {
    REQUIRE_KEY_TOOL();
    // A public key alone is worthless, since its private key cannot be computed from it. The old
    // file must therefore be replaced and not returned.
    write(layout().VPN_PUBLIC_KEY, "alt\n");
    const QString public_key = ensure_vpn_keys(layout(), real_runner, tools);
    EXPECT_NE(public_key, "alt");
    EXPECT_EQ(public_key, public_key_of(read_text(layout().VPN_PRIVATE_KEY).trimmed()));
}

// The pair alone would be enough to return a public key, so the error shows that the tool is
// looked for before the files are.
TEST_F(VpnKeysTest, MissingKeyToolIsNamedFirstEvenWithAPresentPair) {
    write(layout().VPN_PRIVATE_KEY, "privat\n");
    write(layout().VPN_PUBLIC_KEY, "oeffentlich\n");
    try {
        ensure_vpn_keys(layout(), real_runner, WireGuardTools{});
        // FAIL() records the failure and returns, so a call that does not throw cannot pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), WIREGUARD_KEY_TOOL + " wurde nicht gefunden. Bitte " + WIREGUARD_PRODUCT +
                                       " installieren.");
    }
}

// One run of the tool pair: what each of the two calls answers, and how the resulting error
// message has to begin.
struct KeyToolCase {
    const char* name;
    ToolResult genkey;
    ToolResult pubkey;
    const char* message_start;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KeyToolCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const KeyToolCase& c, std::ostream* out) {
    *out << c.name;
}

class KeyToolFailureTest : public VpnKeysTest, public ::testing::WithParamInterface<KeyToolCase> {};

// A tool that did start but was stopped by the time limit, unlike the exited() results, which
// carry an exit code.
ToolResult timed_out() {
    ToolResult result;
    result.started = true;
    result.timed_out = true;
    return result;
}

TEST_P(KeyToolFailureTest, FailsAndWritesNoKeyFile) {
    // Only the exact argument list "genkey" gets the first result; any other call is answered as
    // pubkey.
    ScriptedToolRunner runner([](const ToolRun& run) {
        return run.arguments == QStringList{"genkey"} ? GetParam().genkey : GetParam().pubkey;
    });
    try {
        ensure_vpn_keys(layout(), runner, tools);
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(GetParam().message_start)))
            << error.message().toStdString();
        // In the two pubkey cases the private key has already been produced when the error arises,
        // so it could slip into the text.
        EXPECT_FALSE(error.message().contains("PRIVATE-KEY")) << "the private key must not appear";
    }
    // Both files have to be missing even when genkey succeeded, as a private key without its
    // public half would be an incomplete pair.
    EXPECT_FALSE(QFile::exists(layout().VPN_PRIVATE_KEY));
    EXPECT_FALSE(QFile::exists(layout().VPN_PUBLIC_KEY));
    EXPECT_EQ(runner.requests[0].timeout_ms, 15000);
    EXPECT_EQ(runner.requests[0].output_encoding, ToolOutputEncoding::Utf8);
}

// In the genkey cases pubkey would succeed, so the error can come only from the first call. Exit
// code 0 with blank output counts as a failure too. The timeout case also asks for a blank line
// after the first sentence, which sets off the detail that follows.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, KeyToolFailureTest,
    ::testing::Values(
        KeyToolCase{"GenkeyFails", ScriptedToolRunner::exited(1), ScriptedToolRunner::exited(0, "PUB"),
                    "WireGuard Private Key konnte nicht erzeugt werden."},
        KeyToolCase{"GenkeyPrintsNothing", ScriptedToolRunner::exited(0, "  \n"),
                    ScriptedToolRunner::exited(0, "PUB"),
                    "WireGuard Private Key konnte nicht erzeugt werden."},
        KeyToolCase{"GenkeyTimesOut", timed_out(), ScriptedToolRunner::exited(0, "PUB"),
                    "WireGuard Private Key konnte nicht erzeugt werden.\n\n"},
        KeyToolCase{"PubkeyFails", ScriptedToolRunner::exited(0, "PRIVATE-KEY\n"),
                    ScriptedToolRunner::exited(1, "", "wg: Key is not the correct length or format"),
                    "WireGuard Public Key konnte nicht erzeugt werden."},
        KeyToolCase{"PubkeyPrintsNothing", ScriptedToolRunner::exited(0, "PRIVATE-KEY\n"),
                    ScriptedToolRunner::exited(0), "WireGuard Public Key konnte nicht erzeugt werden."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
