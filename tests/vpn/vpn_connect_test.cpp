/*
 * Drives connecting, disconnecting and shutdown of the VPN agent and compares the requests sent,
 * the service calls made and the texts shown. A connect without a key pair starts with a
 * registration, one with a key pair starts with the config fetch, which is why many tests call
 * write_key_pair() first. After the controller has answered, the service steps run, and two tables
 * walk through the service states and refusals. The last tests watch the workflow from outside
 * while it runs on its own thread. Fakes are set before make_agent() or through the shared objects
 * it hands over.
 */
#include <optional>

#include "fakes/scripted_http.h"
#include "platform/background_task.h"
#include "support/test_files.h"
#include "vpn/vpn_agent_fixture.h"
#include "vpn/vpn_keys.h"

namespace {

// The three texts are joined as the agent joins them: the introduction ends in "Fehler: " and the
// reason, here DECLINED, follows directly.
const QString FIRST_INSTALL = QStringLiteral(
    "WireGuard-Tunnel konnte nicht erstmalig eingerichtet werden.\n\nFür die Erstinstallation ist einmalig "
    "eine "
    "UAC-Bestätigung erforderlich.\nFehler: ");
const QString RIGHTS_REPAIR = QStringLiteral(
    "Die Rechte für den vorhandenen WireGuard-Dienst konnten nicht nachgerüstet werden.\n\nDafür ist "
    "einmalig "
    "eine UAC-Bestätigung erforderlich.\nFehler: ");
const QString DECLINED =
    QStringLiteral("Die UAC-Anforderung wurde abgebrochen oder konnte nicht gestartet werden.");

class VpnConnectTest : public VpnAgentFixture {
  protected:
    QStringList controller_paths() const {
        QStringList paths;
        for (const auto& request : controller.requests()) {
            paths << request.path;
        }
        return paths;
    }
    // Uses a runner of its own, so the agent's runner takes no part in making the keys. Has to run
    // before the connect: with the pair in place the agent fetches the config first and registers
    // only if that fails.
    void write_key_pair() {
        ProcessToolRunner real;
        ensure_vpn_keys(dir.layout(), real, find_wireguard_tools(QStringList{layout().WIREGUARD_DIR}));
    }
    // The fake service records a call as one text, with the tool and the tunnel file in it. The
    // paths lie in the temporary folder, so the text is built anew for each test.
    QString install_call() const {
        return "install " + layout().WIREGUARD_DIR + "/" + WIREGUARD_TUNNEL_TOOL + " " +
               layout().VPN_TUNNEL_CONF;
    }
};

TEST_F(VpnConnectTest, FirstConnectRegistersWritesInstallsAndReportsTheAddressWithoutPrefix) {
    REQUIRE_KEY_TOOL();
    VpnAgent& vpn = make_agent();
    EXPECT_TRUE(connect_and_wait(vpn));
    EXPECT_EQ(controller_paths(), QStringList({"/api/agent/register", "/api/agent/config"}));
    EXPECT_TRUE(vpn_key_pair_present(dir.layout()));
    // LINE_END closes the comparison, so anything added after the prefix would fail.
    EXPECT_TRUE(read_text(dir.layout().VPN_TUNNEL_CONF)
                    .contains("Address = 10.66.0.7/32" + QString::fromLatin1(LINE_END)));
    EXPECT_EQ(tunnel->actions(), QStringList({"exists", install_call()}));
    EXPECT_EQ(vpn.vpn_wg_ip(), "10.66.0.7");
    EXPECT_EQ(ui.status, "VPN verbunden: 10.66.0.7");
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, "VPN");
    EXPECT_EQ(ui.boxes[0].text, "WireGuard-Tunnel verbunden.\nVPN-IP: 10.66.0.7");
    EXPECT_EQ(vpn.vpn_last_error(), "");
    expect_token_nowhere_visible();
}

TEST_F(VpnConnectTest, AConnectOverPlainHttpToAnotherMachineSaysTheTokenWentUnencrypted) {
    REQUIRE_KEY_TOOL();
    const QString remote = QStringLiteral("http://vpn.example.net:8080");
    // The old client is passed as an argument before http is assigned, so the wrapper holds it and
    // sends on through it. The agent sees a remote address, while the requests still arrive at the
    // fake controller.
    http = std::make_shared<RedirectingHttp>(remote, controller.base_url(), http);
    settings.controller_url = remote + "/";
    VpnAgent& vpn = make_agent();
    EXPECT_TRUE(connect_and_wait(vpn));
    EXPECT_EQ(controller_paths(), QStringList({"/api/agent/register", "/api/agent/config"}));
    // The token must really have been sent, or the warning below would be about nothing; the
    // warning itself must not repeat it.
    EXPECT_EQ(controller.requests()[0].token, TOKEN.toUtf8());
    EXPECT_EQ(ui.status,
              "VPN verbunden: 10.66.0.7 (Achtung: Das Agent-Token ging unverschlüsselt über http:// an den "
              "Controller.)");
    expect_token_nowhere_visible();
}

// The first fetch gets 403, the registration succeeds and the second fetch gets the config, so the
// path list shows exactly one repeat. The true passed to connect_and_wait keeps boxes away: the
// same success shows one in the first test.
TEST_F(VpnConnectTest, FetchFailingThenReRegistrationFetchesOnceMore) {
    REQUIRE_KEY_TOOL();
    write_key_pair();
    controller.answer_in_turn("/api/agent/config", {{403, "agent unknown"}, {200, config_answer()}});
    VpnAgent& vpn = make_agent();
    EXPECT_TRUE(connect_and_wait(vpn, true));
    EXPECT_EQ(controller_paths(),
              QStringList({"/api/agent/config", "/api/agent/register", "/api/agent/config"}));
    EXPECT_TRUE(ui.boxes.isEmpty());
}

// With both steps failing, the user gets the first error, 403, and not "gesperrt" from the
// registration. The service is not touched, as no config was obtained.
TEST_F(VpnConnectTest, FetchAndReRegistrationFailingShowTheFetchError) {
    REQUIRE_KEY_TOOL();
    write_key_pair();
    controller.answer("/api/agent/config", {403, "agent unknown"});
    controller.answer("/api/agent/register", {200, R"({"ok": false, "error": "gesperrt"})"});
    VpnAgent& vpn = make_agent();
    EXPECT_FALSE(connect_and_wait(vpn));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, "VPN Verbindung");
    EXPECT_EQ(ui.boxes[0].text, "Controller HTTP 403: agent unknown");
    EXPECT_EQ(vpn.vpn_last_error(), "Controller HTTP 403: agent unknown");
    EXPECT_TRUE(tunnel->actions().isEmpty());
}

// Once the registration has worked, the 403 is settled and the second fetch speaks for itself. Its
// answer carries no error text, so the agent's own wording is expected.
TEST_F(VpnConnectTest, SecondFetchFailingFailsWithItsOwnError) {
    REQUIRE_KEY_TOOL();
    write_key_pair();
    controller.answer_in_turn("/api/agent/config", {{403, "agent unknown"}, {200, R"({"ok": false})"}});
    VpnAgent& vpn = make_agent();
    EXPECT_FALSE(connect_and_wait(vpn, true));
    EXPECT_EQ(vpn.vpn_last_error(), "Config-Abruf fehlgeschlagen");
}

// There is no key pair here, so registration is the first step, and its failure ends the workflow
// before any config is requested.
TEST_F(VpnConnectTest, FailedFirstRegistrationEndsTheWorkflowWithItsError) {
    REQUIRE_KEY_TOOL();
    controller.answer("/api/agent/register", {200, R"({"ok": false})"});
    VpnAgent& vpn = make_agent();
    EXPECT_FALSE(connect_and_wait(vpn, true));
    EXPECT_EQ(vpn.vpn_last_error(), "Registrierung fehlgeschlagen");
    EXPECT_EQ(controller_paths(), QStringList({"/api/agent/register"}));
}

// The first connect leaves a good file and address to protect. The second answer holds an address
// with a line break and a hook behind it; the agent must refuse it before writing, so the file
// stays the same byte for byte and the old address remains.
TEST_F(VpnConnectTest, IncompleteParametersLeaveTheTunnelFileAndAddressAlone) {
    REQUIRE_KEY_TOOL();
    write_key_pair();
    VpnAgent& vpn = make_agent();
    ASSERT_TRUE(connect_and_wait(vpn, true));
    const QByteArray before = read_all(dir.layout().VPN_TUNNEL_CONF);
    controller.answer("/api/agent/config", {200, config_answer("10.66.0.8/32\\nPostUp = touch /tmp/x")});
    EXPECT_FALSE(connect_and_wait(vpn, true));
    EXPECT_TRUE(
        vpn.vpn_last_error().startsWith("Controller lieferte eine ungültige WireGuard-Konfiguration"));
    EXPECT_EQ(read_all(dir.layout().VPN_TUNNEL_CONF), before);
    EXPECT_EQ(vpn.vpn_wg_ip(), "10.66.0.7");
}

// The fields up to running_flips_after set up the fake service, the last two hold the outcome. A
// default OpResult stands for success: with {} for grant, the start follows.
struct ServiceCase {
    const char* name;
    bool exists;
    bool running;
    bool acl;
    OpResult install;
    OpResult grant;
    QStringList start_errors;
    int running_flips_after;  // queries until the running state flips; 0: it stays
    QStringList actions;      // "INSTALL" stands for the install call
    QString error;            // empty: connected
};

void PrintTo(const ServiceCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring a second ::testing::Test
// base beside the one from the fixture.
class ConnectServiceTest : public VpnConnectTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ConnectServiceTest, ServiceStepsAndOutcome) {
    REQUIRE_KEY_TOOL();
    const ServiceCase& c = GetParam();
    write_key_pair();
    tunnel->exists = c.exists;
    tunnel->running = c.running;
    tunnel->acl_has_user = c.acl;
    tunnel->install = c.install;
    tunnel->grant = c.grant;
    tunnel->start_errors = c.start_errors;
    tunnel->running_queries_left = c.running_flips_after;
    VpnAgent& vpn = make_agent();
    EXPECT_EQ(connect_and_wait(vpn), c.error.isEmpty());
    QStringList expected = c.actions;
    // The table is built without a temporary folder at hand, so it cannot hold the real install
    // call; the placeholder is exchanged here.
    expected.replaceInStrings("INSTALL", install_call());
    EXPECT_EQ(tunnel->actions(), expected);
    // This connect is not silent, so success and failure both end in exactly one box.
    ASSERT_EQ(ui.boxes.size(), 1);
    if (c.error.isEmpty()) {
        EXPECT_EQ(ui.status, "VPN verbunden: 10.66.0.7");
    } else {
        EXPECT_EQ(ui.boxes[0].kind, "error");
        EXPECT_EQ(ui.boxes[0].title, "VPN Verbindung");
        EXPECT_EQ(ui.boxes[0].text, c.error);
        EXPECT_EQ(vpn.vpn_last_error(), c.error);
    }
}

// The action lists fix the order: the service is looked up first, a missing one is installed, and
// an existing one has its rights checked before a start. Missing rights are granted first, and a
// declined grant ends the workflow without a start. The running state is not recorded as an
// action, which is why AlreadyRunningNoStart lists just "exists" and "acl". The names become part
// of the test names, so they may hold letters, digits and underscores and must differ.
INSTANTIATE_TEST_SUITE_P(
    States, ConnectServiceTest,
    ::testing::Values(
        ServiceCase{"AlreadyRunningNoStart", true, true, true, {}, {}, {}, 0, {"exists", "acl"}, ""},
        ServiceCase{"StoppedIsStarted", true, false, true, {}, {}, {}, 0, {"exists", "acl", "start"}, ""},
        ServiceCase{"RightsMissingAreGrantedThenStarted",
                    true,
                    false,
                    false,
                    {},
                    {},
                    {},
                    0,
                    {"exists", "acl", "grant", "start"},
                    ""},
        ServiceCase{"RightsRepairDeclined",
                    true,
                    false,
                    false,
                    {},
                    OpResult::failure(DECLINED),
                    {},
                    0,
                    {"exists", "acl", "grant"},
                    RIGHTS_REPAIR + DECLINED},
        ServiceCase{"FirstInstallDeclined",
                    false,
                    false,
                    false,
                    OpResult::failure(DECLINED),
                    {},
                    {},
                    0,
                    {"exists", "INSTALL"},
                    FIRST_INSTALL + DECLINED},
        ServiceCase{"StartFails",
                    true,
                    false,
                    true,
                    {},
                    {},
                    {"WireGuard-Dienst konnte nicht gestartet werden."},
                    0,
                    {"exists", "acl", "start"},
                    "WireGuard-Dienst konnte nicht gestartet werden."},
        ServiceCase{"NeverReportedRunning",
                    false,
                    false,
                    true,
                    {},
                    {},
                    {},
                    1,
                    {"exists", "INSTALL"},
                    "WireGuard-Dienst wurde eingerichtet, aber nicht als RUNNING gemeldet."}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool is removed after SetUp() has placed it. The agent must notice this before it talks to
// the controller, so the request list stays empty. No keys are made, so the test does without
// REQUIRE_KEY_TOOL.
TEST_F(VpnConnectTest, MissingTunnelToolIsNamed) {
    QFile::remove(layout().WIREGUARD_DIR + "/" + WIREGUARD_TUNNEL_TOOL);
    VpnAgent& vpn = make_agent();
    EXPECT_FALSE(connect_and_wait(vpn, true));
    EXPECT_EQ(vpn.vpn_last_error(),
              WIREGUARD_TUNNEL_TOOL + " wurde nicht gefunden. Bitte " + WIREGUARD_PRODUCT + " installieren.");
    EXPECT_TRUE(controller.requests().isEmpty());
}

TEST_F(VpnConnectTest, DisabledAgentDoesNotConnect) {
    // Has to be set before make_agent(), which saves the settings for the agent.
    settings.enabled = false;
    VpnAgent& vpn = make_agent();
    EXPECT_FALSE(connect_and_wait(vpn));
    EXPECT_EQ(ui.boxes[0].text, "VPN-Agent ist deaktiviert.");
    EXPECT_EQ(ui.vpn_status, "Deaktiviert");
}

// stop_errors are used up one per stop: with a single entry the first stop fails and the second
// succeeds. The status is compared only if error is empty.
struct DisconnectCase {
    const char* name;
    bool exists;
    bool running;
    bool acl;
    QStringList stop_errors;
    OpResult grant;
    QStringList actions;
    QString status;  // empty: failed
    QString error;
};

void PrintTo(const DisconnectCase& c, std::ostream* out) {
    *out << c.name;
}

// Built on the plain fixture, because disconnecting needs neither a key pair nor an answer from
// the controller.
class DisconnectTest : public VpnAgentFixture, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(DisconnectTest, StepsAndOutcome) {
    const DisconnectCase& c = GetParam();
    tunnel->exists = c.exists;
    tunnel->running = c.running;
    tunnel->acl_has_user = c.acl;
    tunnel->stop_errors = c.stop_errors;
    tunnel->grant = c.grant;
    VpnAgent& vpn = make_agent();
    disconnect_and_wait(vpn);
    EXPECT_EQ(tunnel->actions(), c.actions);
    if (c.error.isEmpty()) {
        EXPECT_EQ(ui.status, c.status);
        // A successful disconnect shows its result in the status line alone, unlike a connect,
        // which also opens a box.
        EXPECT_TRUE(ui.boxes.isEmpty());
        EXPECT_EQ(vpn.vpn_last_error(), "");
    } else {
        ASSERT_EQ(ui.boxes.size(), 1);
        EXPECT_EQ(ui.boxes[0].title, "VPN Trennen");
        EXPECT_EQ(ui.boxes[0].text, c.error);
        EXPECT_EQ(vpn.vpn_last_error(), c.error);
    }
}

const QString STOP_DENIED = QStringLiteral(
    "WireGuard-Dienst konnte nicht gestoppt werden.\n\nDienst: WireGuardTunnel$veltrane-appserver\nFehler: "
    "Zugriff "
    "verweigert");

// The rights are looked at only after a stop was refused. If they are there, the refusal stands
// and nothing is repeated. If they are missing, they are granted and the stop is tried once more;
// a second refusal is reported with its own text, "noch einmal", not with the first one. When the
// grant fails too, the user gets both reasons in one message, the stop error first.
INSTANTIATE_TEST_SUITE_P(
    States, DisconnectTest,
    ::testing::Values(
        DisconnectCase{
            "NotInstalled", false, false, true, {}, {}, {"exists"}, "VPN ist noch nicht eingerichtet.", ""},
        DisconnectCase{
            "AlreadyStopped", true, false, true, {}, {}, {"exists"}, "VPN ist bereits getrennt.", ""},
        DisconnectCase{"Stopped", true, true, true, {}, {}, {"exists", "stop"}, "VPN getrennt.", ""},
        DisconnectCase{"StopRefusedWithRightsFails",
                       true,
                       true,
                       true,
                       {STOP_DENIED},
                       {},
                       {"exists", "stop", "acl"},
                       "",
                       STOP_DENIED},
        DisconnectCase{"StopRefusedGrantedAndRepeated",
                       true,
                       true,
                       false,
                       {STOP_DENIED},
                       {},
                       {"exists", "stop", "acl", "grant", "stop"},
                       "VPN getrennt.",
                       ""},
        DisconnectCase{
            "StopRefusedGrantFailsCombined",
            true,
            true,
            false,
            {STOP_DENIED},
            OpResult::failure(DECLINED),
            {"exists", "stop", "acl", "grant"},
            "",
            STOP_DENIED +
                "\n\nZusätzlich konnten die Dienstrechte nicht nachgerüstet werden.\nFehler: " + DECLINED},
        DisconnectCase{"SecondStopFailsWithItsOwnError",
                       true,
                       true,
                       false,
                       {STOP_DENIED, "noch einmal"},
                       {},
                       {"exists", "stop", "acl", "grant", "stop"},
                       "",
                       "noch einmal"}),
    [](const auto& info) { return std::string(info.param.name); });

// The single stop error is used up by the first call, which keeps the text but opens no box, since
// nobody may be there to close it during shutdown. The second call then stops the service. No
// sleeps on the clock means that shutdown is not held up by waiting.
TEST_F(VpnConnectTest, ShutdownStopsARunningServiceAndKeepsItsErrorSilently) {
    tunnel->exists = true;
    tunnel->running = true;
    tunnel->stop_errors = {"verweigert"};
    VpnAgent& vpn = make_agent();
    vpn.stop_tunnel_for_shutdown();
    EXPECT_EQ(vpn.vpn_last_error(), "verweigert");
    EXPECT_TRUE(ui.boxes.isEmpty());
    vpn.stop_tunnel_for_shutdown();
    EXPECT_FALSE(tunnel->running);
    EXPECT_EQ(clock->sleeps, 0);
}

}  // namespace

namespace {

// The buttons' workflows wait on their thread: the window's events flow meanwhile, the status line says
// what runs, and a second workflow is refused until the first one's finish has shown its box.
TEST_F(VpnConnectTest, AButtonsWorkflowRunsOnItsThreadAndRefusesASecondOne) {
    REQUIRE_KEY_TOOL();
    write_key_pair();
    controller.answer("/api/agent/config", {200, config_answer(), 700});
    VpnAgent& vpn = make_agent();
    QList<bool> busy_changes;
    QObject::connect(&vpn, &VpnAgent::workflow_busy_changed, [&](bool busy) { busy_changes << busy; });
    // Empty until the callback has run, so "not finished yet" can be told from "finished with
    // false".
    std::optional<bool> connected;
    vpn.vpn_connect(false, [&](bool ok) { connected = ok; });
    // Holds before any event has been handled: the agent is busy as soon as vpn_connect() returns,
    // which leaves no gap for a second click.
    EXPECT_TRUE(vpn.workflow_busy());
    EXPECT_EQ(ui.status, "VPN wird verbunden...");
    EXPECT_FALSE(disconnect_and_wait(vpn));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, "VPN Trennen");
    EXPECT_TRUE(ui.boxes[0].text.startsWith("Eine VPN-Aktion läuft noch.")) << ui.boxes[0].text.toStdString();
    // The refused disconnect did not reach the service, not even to look it up.
    EXPECT_TRUE(tunnel->actions().isEmpty());

    // The finish is posted to this thread, so it arrives only while events are processed; plain
    // waiting would block it.
    ASSERT_TRUE(process_until([&] { return connected.has_value(); }));
    EXPECT_TRUE(*connected);
    EXPECT_FALSE(vpn.workflow_busy());
    // One pair of changes in all: the refused workflow must not signal, or buttons bound to it
    // would be enabled while the first one still runs.
    EXPECT_EQ(busy_changes, QList<bool>({true, false}));
    ASSERT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.boxes[1].text, "WireGuard-Tunnel verbunden.\nVPN-IP: 10.66.0.7");
    // The refusal shows its box but leaves the status line to the running workflow.
    EXPECT_EQ(ui.status_history, QStringList({"VPN wird verbunden...", "VPN verbunden: 10.66.0.7"}));
}

// The progress text must not stay in the status line after a failure, and a thread the system does not
// start fails the button's workflow with its own message instead of leaving the panel's buttons disabled.
TEST_F(VpnConnectTest, AFailedButtonsWorkflowSaysSoInTheStatusLine) {
    tunnel->exists = true;
    tunnel->running = true;
    VpnAgent& vpn = make_agent();
    // With the rights in place a refused stop is not repaired or repeated, so the one error is
    // enough to fail the disconnect.
    tunnel->acl_has_user = true;
    tunnel->stop_errors = {"Zugriff verweigert"};
    EXPECT_FALSE(disconnect_and_wait(vpn));
    EXPECT_EQ(ui.status, "VPN Trennen fehlgeschlagen.");
    {
        // Thread starts are refused while this object lives; the braces end that before the checks
        // below.
        const RefusedThreadStarts refused;
        EXPECT_FALSE(register_and_wait(vpn));
    }
    // The busy state has to be released although no thread ran that could have done it.
    EXPECT_FALSE(vpn.workflow_busy());
    EXPECT_EQ(ui.status, "VPN Registrierung fehlgeschlagen.");
    ASSERT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.boxes[1].title, "VPN Registrierung");
    EXPECT_TRUE(ui.boxes[1].text.startsWith("Der Hintergrund-Thread VeltraneVpnWorkflow konnte nicht"))
        << ui.boxes[1].text.toStdString();
    EXPECT_EQ(vpn.vpn_last_error(), ui.boxes[1].text);
}

}  // namespace
