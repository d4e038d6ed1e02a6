#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include "platform/tool_runner.h"
#include "support/require_runtime.h"
#include "vpn/linux_tunnel_grant.h"

namespace {

// polkit's side of a rule, in JavaScript as polkit runs it: the rule's answer for one request, or "none"
// when it gives none (then pkexec falls back to asking for an administrator's password).
const char* const POLKIT_STAND_IN = R"(
const rules = [];
const polkit = {Result: {YES: "yes", NO: "no", AUTH_ADMIN: "auth_admin"}, addRule: (rule) => rules.push(rule)};
eval(process.argv[1]);
for (const request of JSON.parse(process.argv[2])) {
    const action = {id: request.id, lookup: (key) => request.details[key]};
    const subject = {user: request.user, local: request.local, active: request.active};
    let answer;
    for (const rule of rules) {
        answer = rule(action, subject);
        if (answer !== undefined) break;
    }
    console.log(answer === undefined ? "none" : answer);
}
)";

// One row of the table. `command_line` is appended to the helper's path as it stands, so its
// leading space matters: " up" gives "<helper> up", and an empty string gives the bare path.
struct PolkitRequest {
    const char* label;
    const char* user;
    bool local;
    bool active;
    const char* command_line;  // after the helper's path
    bool admitted;
};

TEST(LinuxTunnelPolkitRule, AdmitsOnlyTheAccountsLocalActiveSessionAndOnlyTheHelpersThreeActions) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        // FAIL() returns from the test here, so the skip below is reached only where the runtime
        // is optional.
        if (runtime_required()) {
            FAIL() << "node (nodejs) is not installed";
        }
        GTEST_SKIP() << "node (nodejs) is not installed; it runs the rule as polkit would";
    }
    const LinuxTunnelGrantPlaces places;
    const std::vector<PolkitRequest> requests = {
        {"up from the desktop", "anna", true, true, " up", true},
        {"down from the desktop", "anna", true, true, " down", true},
        {"revoke from the desktop", "anna", true, true, " revoke", true},
        {"an SSH login", "anna", false, true, " up", false},
        {"a cron job or a session in the background", "anna", true, false, " up", false},
        {"neither local nor active", "anna", false, false, " down", false},
        {"another account", "bert", true, true, " up", false},
        {"an action the helper does not have", "anna", true, true, " grant-only", false},
        {"an argument more", "anna", true, true, " up now", false},
        {"no action", "anna", true, true, "", false},
    };
    nlohmann::json cases = nlohmann::json::array();
    for (const PolkitRequest& request : requests) {
        cases.push_back({{"id", "org.freedesktop.policykit.exec"},
                         {"user", request.user},
                         {"local", request.local},
                         {"active", request.active},
                         {"details",
                          {{"program", places.helper.toStdString()},
                           {"command_line", places.helper.toStdString() + request.command_line}}}});
    }
    // The right command line for another program or another action is no grant either.
    cases.push_back(
        {{"id", "org.freedesktop.policykit.exec"},
         {"user", "anna"},
         {"local", true},
         {"active", true},
         {"details", {{"program", "/bin/sh"}, {"command_line", places.helper.toStdString() + " up"}}}});
    cases.push_back({{"id", "org.freedesktop.systemd1.manage-units"},
                     {"user", "anna"},
                     {"local", true},
                     {"active", true},
                     {"details",
                      {{"program", places.helper.toStdString()},
                       {"command_line", places.helper.toStdString() + " up"}}}});

    ToolRun run;
    run.program = node;
    // With -e, node puts the first extra argument at process.argv[1], so the rule must come before
    // the JSON. Swapped, eval would get the requests instead of the rule.
    run.arguments = {QStringLiteral("-e"), QString::fromUtf8(POLKIT_STAND_IN),
                     linux_tunnel_polkit_rule(places, QStringLiteral("anna")),
                     QString::fromStdString(cases.dump())};
    run.timeout_ms = 30000;
    const ToolResult result = run_tool(run);
    ASSERT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
    // Trimming drops the newline after the last answer; otherwise split would yield one empty
    // entry too many.
    const QStringList answers = result.standard_output.trimmed().split(QLatin1Char('\n'));
    // Ten table rows plus the two requests added by hand make twelve answers. This has to be an
    // ASSERT, because the loop below indexes the list by position.
    ASSERT_EQ(answers.size(), static_cast<qsizetype>(requests.size() + 2))
        << result.standard_output.toStdString();
    for (std::size_t index = 0; index < requests.size(); ++index) {
        // A refused request must give "none", not "no": the rule has to stay silent so that
        // polkit's ordinary password route remains open.
        EXPECT_EQ(answers[static_cast<qsizetype>(index)],
                  requests[index].admitted ? QStringLiteral("yes") : QStringLiteral("none"))
            << requests[index].label;
    }
    // From index 10 on, the two added requests are left, both without an answer.
    EXPECT_EQ(answers.mid(static_cast<qsizetype>(requests.size())), QStringList({"none", "none"}));
}

}  // namespace
