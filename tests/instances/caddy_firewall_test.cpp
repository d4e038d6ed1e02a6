/*
 * Checks how the Windows firewall rule for Caddy is looked up through netsh and, when missing,
 * created by an elevated PowerShell script. Both outside steps are fakes: a scripted runner plays
 * netsh and FakeElevation records what would be started, so no rule is touched and no prompt
 * appears. A lookup comes first, then the elevated start, then a loop of pauses and further
 * lookups until the rule shows or the limit is reached. FakeWaitClock counts the pauses, which the
 * tests compare with the number of lookups.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QByteArray>
#include <QFileInfo>

#include "fakes/fake_elevation.h"
#include "fakes/scripted_tool_runner.h"
#include "instances/caddy_firewall.h"
#include "platform/app_error.h"
#include "support/fake_wait_clock.h"

namespace {

// Shaped like netsh's answer for a found rule, with Windows line ends and the rule's display name
// in the text.
const QString RULE_SHOWN =
    "\r\nRule Name:                            Veltrane-Network Anwendungsserver - Caddy\r\n"
    "----------------------------------------------------------------------\r\nEnabled:  Yes\r\nOk.\r\n";

struct NetshCase {
    const char* label;
    ToolResult result;
    bool exists;
};

// Readable test names in ctest.
void PrintTo(const NetshCase& c, std::ostream* out) {
    *out << c.label;
}

// A run that began but was cut off, so its exit code and output say nothing about the rule.
ToolResult timed_out() {
    ToolResult result;
    result.started = true;
    result.timed_out = true;
    return result;
}

class NetshParsing : public ::testing::TestWithParam<NetshCase> {};

TEST_P(NetshParsing, DecidesWhetherTheRuleExists) {
    const NetshCase& c = GetParam();
    const AppLayout layout("C:/Server");
    // The same answer is given for whatever is run, so the result depends on reading that answer
    // alone.
    ScriptedToolRunner runner([&](const ToolRun&) { return c.result; });
    FakeElevation elevation;
    FakeWaitClock clock;
    WindowsCaddyFirewall firewall(layout, runner, elevation, clock);
    EXPECT_EQ(firewall.caddy_firewall_rule_exists(), c.exists) << c.label;
}

// An exit code of 0 is not enough, since netsh's "no match" cases here also end with 0; the rule's
// name must appear in the output, in any case. Text on the error stream that reports no match
// outweighs a name in the normal output, and a run that failed, never started or timed out counts
// as no rule. A wrong "no" costs an extra prompt, a wrong "yes" would leave Caddy blocked.
INSTANTIATE_TEST_SUITE_P(
    NetshOutputs, NetshParsing,
    ::testing::Values(
        NetshCase{"rule shown", ScriptedToolRunner::exited(0, RULE_SHOWN), true},
        NetshCase{"name compared without case",
                  ScriptedToolRunner::exited(0, "Regelname: VELTRANE-NETWORK ANWENDUNGSSERVER - CADDY"),
                  true},
        NetshCase{"English no match, exit 0",
                  ScriptedToolRunner::exited(0, "\r\nNo rules match the specified criteria.\r\n"), false},
        NetshCase{"German no match, exit 0",
                  ScriptedToolRunner::exited(0, "Keine Regeln entsprechen den angegebenen Kriterien."),
                  false},
        NetshCase{"no match on the error stream",
                  ScriptedToolRunner::exited(0, RULE_SHOWN, "No rules match the specified criteria."), false},
        NetshCase{"other rule only", ScriptedToolRunner::exited(0, "Rule Name: Something else\r\nOk."),
                  false},
        NetshCase{"non-zero exit", ScriptedToolRunner::exited(1, RULE_SHOWN), false},
        NetshCase{"not started", ToolResult{}, false}, NetshCase{"time limit", timed_out(), false}));

TEST(CaddyFirewall, QueriesNetshForTheRuleByName) {
    const AppLayout layout("C:/Server");
    ScriptedToolRunner runner;
    FakeElevation elevation;
    FakeWaitClock clock;
    // The answer is ignored; the test looks at the command the runner recorded.
    WindowsCaddyFirewall(layout, runner, elevation, clock).caddy_firewall_rule_exists();
    ASSERT_EQ(runner.requests.size(), 1);
    EXPECT_EQ(runner.requests[0].program, QStringLiteral("netsh"));
    EXPECT_EQ(runner.requests[0].arguments, QStringList({"advfirewall", "firewall", "show", "rule",
                                                         "name=Veltrane-Network Anwendungsserver - Caddy"}));
    EXPECT_EQ(runner.requests[0].timeout_ms, 10000);
    // netsh writes in the console's code page, so reading its localized text as UTF-8 could garble
    // letters outside ASCII.
    EXPECT_EQ(runner.requests[0].output_encoding, ToolOutputEncoding::ConsoleCodePage);
}

TEST(CaddyFirewall, ExistingRuleNeedsNoElevation) {
    const AppLayout layout("C:/Server");
    ScriptedToolRunner runner([](const ToolRun&) { return ScriptedToolRunner::exited(0, RULE_SHOWN); });
    FakeElevation elevation;
    FakeWaitClock clock;
    WindowsCaddyFirewall(layout, runner, elevation, clock).ensure_caddy_firewall_rule();
    // No elevated start means the user sees no prompt when the rule is already there.
    EXPECT_TRUE(elevation.starts.isEmpty());
}

TEST(CaddyFirewall, RuleScriptKeepsTheProgramPathLiteral) {
    // The path goes into a single-quoted PowerShell string, where $(calc) and the backtick stay
    // plain text. Such a string ends at a quote, and PowerShell also takes the typographic
    // apostrophe (the bytes e2 80 99) as one, so both kinds are doubled. The script removes rules
    // of the same name before adding its own, so running it twice leaves one rule.
    const QString script = WindowsCaddyFirewall::rule_script("C:/A'b $(calc) `x\xe2\x80\x99/caddy.exe");
    EXPECT_EQ(
        script,
        QString::fromUtf8(
            "$ErrorActionPreference = \"Stop\"; $ruleName = \"Veltrane-Network Anwendungsserver - Caddy\"; "
            "$program = 'C:/A''b $(calc) `x\xe2\x80\x99\xe2\x80\x99/caddy.exe'; "
            "Get-NetFirewallRule -DisplayName $ruleName -ErrorAction SilentlyContinue | "
            "Remove-NetFirewallRule -ErrorAction SilentlyContinue; "
            "New-NetFirewallRule -DisplayName $ruleName -Direction Inbound -Action Allow -Program $program "
            "-Profile Any -Enabled True | Out-Null"));
}

TEST(CaddyFirewall, ScriptTravelsAsEncodedCommand) {
    const QString parameters = WindowsCaddyFirewall::powershell_parameters(QString::fromUtf8("$a = 'ä'"));
    const QString prefix = "-NoProfile -ExecutionPolicy Bypass -EncodedCommand ";
    ASSERT_TRUE(parameters.startsWith(prefix));
    // PowerShell expects -EncodedCommand as Base64 of UTF-16 text, low byte first. Decoding it
    // here shows that the umlaut survives; the byte count is halved because each code unit takes
    // two bytes.
    const QByteArray utf16 = QByteArray::fromBase64(parameters.mid(prefix.size()).toLatin1());
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2),
              QString::fromUtf8("$a = 'ä'"));
}

TEST(CaddyFirewall, CreatesTheRuleElevatedAndWaitsUntilItShows) {
    const AppLayout layout("C:/Server");
    int queries = 0;
    ScriptedToolRunner runner([&](const ToolRun&) {
        // Lookup 1 comes before the elevated start and reports the rule missing; lookups 2 and 3
        // still do, and lookup 4 finds it.
        return ++queries < 4 ? ScriptedToolRunner::exited(0, "No rules match the specified criteria.")
                             : ScriptedToolRunner::exited(0, RULE_SHOWN);
    });
    FakeElevation elevation;
    FakeWaitClock clock;
    const QByteArray system_root = qgetenv("SystemRoot");
    // The trailing backslash checks that the path is joined without doubling it.
    qputenv("SystemRoot", "D:\\Windows\\");
    WindowsCaddyFirewall(layout, runner, elevation, clock).ensure_caddy_firewall_rule();
    // Restored before the first ASSERT, which would leave the test early and let the changed
    // variable reach later tests. A null value means it was not set before, so it is removed
    // instead of being set to an empty text.
    system_root.isNull() ? qunsetenv("SystemRoot") : qputenv("SystemRoot", system_root);
    ASSERT_EQ(elevation.starts.size(), 1);
    const ElevatedStart& start = elevation.starts[0];
    // By its full path, so no powershell.exe in the working folder or on the search path runs instead.
    EXPECT_EQ(start.program,
              QStringLiteral("D:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
    EXPECT_EQ(start.working_dir, layout.BASE_DIR);
    // Nobody waits for PowerShell to end; success is judged by the rule showing up in netsh.
    EXPECT_FALSE(start.wait_for_exit);
    // The rule names the program in Windows' own form, with backslashes.
    QString program = QFileInfo(layout.CADDY_EXE).absoluteFilePath();
    program.replace(u'/', u'\\');
    EXPECT_EQ(start.parameters,
              WindowsCaddyFirewall::powershell_parameters(WindowsCaddyFirewall::rule_script(program)));
    // Each pause comes before its lookup, so the three lookups after the first one make three
    // pauses.
    EXPECT_EQ(clock.sleeps, 3);
}

TEST(CaddyFirewall, RefusedPromptFailsWithBothMessages) {
    const AppLayout layout("C:/Server");
    ScriptedToolRunner runner(
        [](const ToolRun&) { return ScriptedToolRunner::exited(0, "No rules match."); });
    FakeElevation elevation;
    // Plays a prompt that is declined. The message then joins the general failure and its reason,
    // separated by a blank line.
    elevation.accept = false;
    FakeWaitClock clock;
    try {
        WindowsCaddyFirewall(layout, runner, elevation, clock).ensure_caddy_firewall_rule();
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(
            error.message(),
            QStringLiteral("Die Windows-Firewall-Regel für Caddy konnte nicht angelegt werden.\n\n"
                           "Die Windows-Firewall-Freigabe wurde abgebrochen oder konnte nicht gestartet "
                           "werden."));
    }
    // Without an elevated start no rule can appear, so the failure is reported at once and not
    // after the full time limit.
    EXPECT_EQ(clock.sleeps, 0);
}

TEST(CaddyFirewall, RuleThatDoesNotShowWithinTwentySecondsFails) {
    const AppLayout layout("C:/Server");
    ScriptedToolRunner runner(
        [](const ToolRun&) { return ScriptedToolRunner::exited(0, "No rules match."); });
    FakeElevation elevation;
    FakeWaitClock clock;
    try {
        WindowsCaddyFirewall(layout, runner, elevation, clock).ensure_caddy_firewall_rule();
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Die Firewall-Regel wurde nicht innerhalb des Zeitlimits erkannt."));
    }
    // Forty pauses within twenty seconds come to 500 ms each. The lookups number 41: one before
    // the elevated start and one after every pause.
    EXPECT_EQ(clock.sleeps, 40);
    EXPECT_EQ(runner.requests.size(), 41);
}

TEST(CaddyFirewall, OtherSystemsNeedNoRule) {
    const AppLayout layout("/srv/app");
    ScriptedToolRunner runner;
    FakeElevation elevation;
    FakeWaitClock clock;
    auto firewall = make_system_caddy_firewall(layout, runner, elevation, clock);
#ifdef Q_OS_WIN
    // Windows asks netsh and, when the rule is missing, an elevated PowerShell.
    EXPECT_EQ(dynamic_cast<NoCaddyFirewall*>(firewall.get()), nullptr);
#else
    // The runner would report the rule missing; the neutral firewall must not even ask.
    runner = ScriptedToolRunner([](const ToolRun&) {
        return ScriptedToolRunner::exited(1, QStringLiteral("No rules match the specified criteria."));
    });
    // The neutral firewall claims that the rule exists, so callers that check first have nothing
    // to create.
    EXPECT_TRUE(firewall->caddy_firewall_rule_exists());
    EXPECT_NO_THROW(firewall->ensure_caddy_firewall_rule());
    EXPECT_TRUE(runner.requests.isEmpty());
    EXPECT_TRUE(elevation.starts.isEmpty());
#endif
}

}  // namespace
