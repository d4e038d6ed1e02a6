/*
 * Tests registration with the controller, from the button's call to the request body, the agent's
 * state, the message box and the status text, and then the heartbeat request on its own.
 * Registration makes or reads the key pair before it calls the controller, so tests that get that
 * far need a key tool. The fixture's fake controller answers over local HTTP and records each
 * request. Settings and answers have to be in place before the call, and most settings before
 * make_agent.
 */
#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <functional>

#include "support/test_files.h"
#include "vpn/vpn_agent_fixture.h"
#include "vpn/vpn_keys.h"

namespace {

using VpnRegisterTest = VpnAgentFixture;

TEST_F(VpnRegisterTest, RegistrationWritesTheKeysAndReportsTheAddress) {
    REQUIRE_KEY_TOOL();
    VpnAgent& vpn = make_agent();
    EXPECT_TRUE(register_and_wait(vpn));
    EXPECT_TRUE(vpn_key_pair_present(dir.layout()));
    const QString public_key = read_text(dir.layout().VPN_PUBLIC_KEY).trimmed();
    const auto requests = controller.requests_to("/api/agent/register");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].token, TOKEN.toUtf8());
    // The body is compared as text, so the order of the fields and the spaces between them count
    // as well. The key is the one just read from disk, which ties the request to the stored pair.
    EXPECT_EQ(requests[0].body,
              R"({"agent_id": "appserver-test-1a2b3c4d", "hostname": "Test Host", "public_key": ")" +
                  public_key.toUtf8() + R"(", "lan_networks": []})");
    EXPECT_EQ(vpn.vpn_wg_ip(), "10.66.0.7");
    EXPECT_EQ(ui.status, "VPN-Agent registriert: 10.66.0.7");
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, "info");
    EXPECT_EQ(ui.boxes[0].title, "VPN");
    EXPECT_EQ(ui.boxes[0].text, "Agent erfolgreich registriert.\nWG-IP: 10.66.0.7");
    // Registering does not bring up the tunnel, so the status still says disconnected.
    EXPECT_EQ(ui.vpn_status, "Getrennt | Agent appserver-test-1a2b3c4d");
    expect_token_nowhere_visible();
}

// A program folder on a FAT32 or exFAT stick: the keys are saved all the same, and the status line says
// that every account of the computer can read them.
TEST_F(VpnRegisterTest, OnADriveWithoutAccessListsTheKeysAreSavedAndTheStatusWarns) {
    REQUIRE_KEY_TOOL();
    // Reports every path as unprotected, so the test does not depend on the drive it runs on.
    drive_protection = [](const QString&) { return DriveProtection::None; };
    VpnAgent& vpn = make_agent();
    EXPECT_TRUE(register_and_wait(vpn, true));
    EXPECT_TRUE(vpn_key_pair_present(dir.layout()));
    // The warning is appended to the usual success text; it does not replace it or turn the
    // registration into a failure.
    EXPECT_EQ(ui.status, "VPN-Agent registriert: 10.66.0.7" + unprotected_drive_note(dir.layout().VPN_DIR));
    EXPECT_TRUE(ui.status.contains(QDir::toNativeSeparators(dir.layout().VPN_DIR)))
        << ui.status.toStdString();
}

TEST_F(VpnRegisterTest, RepeatedRegistrationSendsTheSameIdentity) {
    REQUIRE_KEY_TOOL();
    VpnAgent& vpn = make_agent();
    ASSERT_TRUE(register_and_wait(vpn, true));
    ASSERT_TRUE(register_and_wait(vpn, true));
    const auto requests = controller.requests_to("/api/agent/register");
    ASSERT_EQ(requests.size(), 2);
    // Equal bodies mean the same agent ID and the same public key, so the second attempt reused
    // the stored pair and made no new one.
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(VpnRegisterTest, EmptyAgentIdIsGeneratedAndSavedBeforeTheCall) {
    REQUIRE_KEY_TOOL();
    // Blanks alone count as no ID.
    settings.agent_id = "  ";
    // The call fails on purpose: an ID saved only after a successful registration would be missing
    // from the file, and the next attempt would register another agent.
    controller.answer("/api/agent/register", {500, "kaputt"});
    VpnAgent& vpn = make_agent();
    EXPECT_FALSE(register_and_wait(vpn, true));
    const QString id = load_vpn_settings(dir.layout(), key_folder()).agent_id;
    // The host name "Test Host" goes in as "test-host", followed by eight hexadecimal digits.
    EXPECT_TRUE(QRegularExpression("^appserver-test-host-[0-9a-f]{8}$").match(id).hasMatch())
        << id.toStdString();
    EXPECT_EQ(vpn.vpn_settings().agent_id, id);
    EXPECT_TRUE(controller.requests_to("/api/agent/register")[0].body.contains(id.toUtf8()));
}

// One answer of the controller and what it has to lead to. The error is only the beginning of the
// expected message, and a wg_ip of "-" means that no address was stored.
struct RegisterCase {
    const char* name;
    bool enabled;
    FakeController::Answer answer;
    QString error;  // empty: success
    QString wg_ip;
};

// Shows the case by its name in failure output instead of by its raw bytes; it must stay in the
// namespace of RegisterCase to be found.
void PrintTo(const RegisterCase& c, std::ostream* out) {
    *out << c.name;
}

class RegisterAnswerTest : public VpnAgentFixture, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterAnswerTest, OutcomeInStateBoxAndStatusText) {
    const RegisterCase& c = GetParam();
    // A disabled agent refuses before any key is needed, so that case also runs where no key tool
    // is installed.
    if (c.enabled) {
        REQUIRE_KEY_TOOL();  // the keys come before the call
    }
    settings.enabled = c.enabled;
    controller.answer("/api/agent/register", c.answer);
    VpnAgent& vpn = make_agent();
    EXPECT_EQ(register_and_wait(vpn), c.error.isEmpty());
    ASSERT_EQ(ui.boxes.size(), 1);
    if (c.error.isEmpty()) {
        EXPECT_EQ(ui.boxes[0].text, "Agent erfolgreich registriert.\nWG-IP: " + c.wg_ip);
        EXPECT_EQ(vpn.vpn_last_error(), "");
    } else {
        EXPECT_EQ(ui.boxes[0].kind, "error");
        EXPECT_EQ(ui.boxes[0].title, "VPN Registrierung");
        // Only the start is compared, because some messages go on with a detail that the test does
        // not fix.
        EXPECT_TRUE(ui.boxes[0].text.startsWith(c.error)) << ui.boxes[0].text.toStdString();
        // The box and the stored error must carry the same full text, so the panel later repeats
        // what the user was told.
        EXPECT_EQ(vpn.vpn_last_error(), ui.boxes[0].text);
        if (c.enabled) {
            EXPECT_EQ(ui.vpn_status,
                      "Getrennt | Agent appserver-test-1a2b3c4d | Fehler: " + vpn.vpn_last_error());
        } else {
            // For a disabled agent the status names only that, although the error is stored.
            EXPECT_EQ(ui.vpn_status, "Deaktiviert");
        }
    }
    EXPECT_EQ(vpn.vpn_wg_ip(), c.wg_ip);
    expect_token_nowhere_visible();
}

// Success needs an "ok" that is true: the number 0 is a refusal, and the address sent with it is
// not taken over. A missing address, by contrast, is no error. Status 200 with a body that is not
// a JSON object is reported like an unreachable controller, and a refusal without a text gets a
// general one.
INSTANTIATE_TEST_SUITE_P(
    Answers, RegisterAnswerTest,
    ::testing::Values(
        RegisterCase{"Disabled", false, {}, "VPN-Agent ist deaktiviert.", "-"},
        RegisterCase{"WithoutWgIp", true, {200, R"({"ok": true})"}, "", "-"},
        RegisterCase{"Forbidden", true, {403, "token unknown"}, "Controller HTTP 403: token unknown", "-"},
        RegisterCase{"NotJson", true, {200, "hallo"}, "Controller nicht erreichbar: ", "-"},
        RegisterCase{"NotAnObject", true, {200, R"("ok")"}, "Controller nicht erreichbar: ", "-"},
        RegisterCase{
            "RefusedWithoutError", true, {200, R"({"ok": false})"}, "Registrierung fehlgeschlagen", "-"},
        RegisterCase{"RefusedWithError",
                     true,
                     {200, R"({"ok": false, "error": "Agent gesperrt"})"},
                     "Agent gesperrt",
                     "-"},
        RegisterCase{"OkZeroCountsAsRefused",
                     true,
                     {200, R"({"ok": 0, "wg_ip": "10.66.0.7"})"},
                     "Registrierung fehlgeschlagen",
                     "-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VpnRegisterTest, NoControllerShowsUnreachable) {
    REQUIRE_KEY_TOOL();
    // Nothing accepts connections on this port, so the failure comes from the transport and not
    // from an HTTP status.
    settings.controller_url = QStringLiteral("http://127.0.0.1:%1").arg(refused_port());
    VpnAgent& vpn = make_agent();
    EXPECT_FALSE(register_and_wait(vpn));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, "VPN Registrierung");
    EXPECT_TRUE(ui.boxes[0].text.startsWith("Controller nicht erreichbar: "))
        << ui.boxes[0].text.toStdString();
}

// The panel's error is the last attempt's: while a register, connect or disconnect runs, the panel shows
// that one's progress instead, and what the attempt ends with afterwards.
TEST_F(VpnRegisterTest, ANewAttemptTakesTheLastErrorOffThePanel) {
    REQUIRE_KEY_TOOL();
    // The controller stays unreachable for the whole test, so registering and connecting both end
    // in an error again.
    settings.controller_url = QStringLiteral("http://127.0.0.1:%1").arg(refused_port());
    VpnAgent& vpn = make_agent();
    EXPECT_FALSE(register_and_wait(vpn, true));
    ASSERT_TRUE(ui.vpn_status.contains(QStringLiteral(" | Fehler: "))) << ui.vpn_status.toStdString();

    // Starts a workflow, notes the status text while it is still running, and returns that text
    // once the workflow has ended.
    const auto shown_while_running = [&](const std::function<void(VpnAgent::WorkflowDone)>& start) {
        QString seen;
        workflow_outcome([&](VpnAgent::WorkflowDone done) {
            start(std::move(done));
            // Read directly after the start and before the wait, as the final result would
            // otherwise have replaced the progress text.
            seen = ui.vpn_status;
        });
        return seen;
    };
    EXPECT_EQ(
        shown_while_running([&](VpnAgent::WorkflowDone done) { vpn.vpn_register(true, std::move(done)); }),
        QStringLiteral("VPN-Agent wird registriert..."));
    // The failed attempt has put an error back, which the next start has to take off again.
    EXPECT_TRUE(ui.vpn_status.contains(QStringLiteral(" | Fehler: "))) << ui.vpn_status.toStdString();
    EXPECT_EQ(
        shown_while_running([&](VpnAgent::WorkflowDone done) { vpn.vpn_connect(true, std::move(done)); }),
        QStringLiteral("VPN wird verbunden..."));
    EXPECT_TRUE(ui.vpn_status.contains(QStringLiteral(" | Fehler: "))) << ui.vpn_status.toStdString();
    EXPECT_EQ(shown_while_running([&](VpnAgent::WorkflowDone done) { vpn.vpn_disconnect(std::move(done)); }),
              QStringLiteral("VPN wird getrennt..."));
    // Disconnecting needs no controller and succeeds, so no error is left from the attempts before
    // it.
    EXPECT_EQ(ui.vpn_status, QStringLiteral("Getrennt | Agent appserver-test-1a2b3c4d"));
}

TEST_F(VpnRegisterTest, HeartbeatWithoutAgentIdSendsNothing) {
    settings.agent_id.clear();
    settings.enabled = false;
    make_agent();
    // Calls the heartbeat function directly with the fixture's tunnel and a real HTTP client, so a
    // request sent by mistake would reach the fake controller and be counted.
    VpnServices services(layout());
    services.tunnel = tunnel;
    services.http = std::make_shared<CurlHttpClient>();
    // A single blank counts as no ID, as in registration; the function returns false instead of
    // reporting an error.
    settings.agent_id = " ";
    EXPECT_FALSE(vpn_send_heartbeat(services, settings, {}));
    EXPECT_TRUE(controller.requests().isEmpty());
}

TEST_F(VpnRegisterTest, HeartbeatBodyAndAnswer) {
    tunnel->running = true;
    VpnServices services(layout());
    services.tunnel = tunnel;
    services.http = std::make_shared<CurlHttpClient>();
    // The second answer is an object without "ok", which counts as not accepted although the HTTP
    // status is 200.
    controller.answer_in_turn("/api/agent/heartbeat", {{200, R"({"ok": true})"}, {200, R"({})"}});
    EXPECT_TRUE(vpn_send_heartbeat(services, settings, "Fehler \"x\""));
    EXPECT_FALSE(vpn_send_heartbeat(services, settings, {}));
    const auto requests = controller.requests_to("/api/agent/heartbeat");
    ASSERT_EQ(requests.size(), 2);
    // The running state comes from the tunnel, and the quotes in the error text are escaped. The
    // agent version is written out here, so a new version has to be entered here as well.
    EXPECT_EQ(requests[0].body,
              R"({"agent_id": "appserver-test-1a2b3c4d", "wg_running": true, "routes": [], )"
              R"("error": "Fehler \"x\"", "agent_version": "appserver-2.7.2"})");
}

}  // namespace
