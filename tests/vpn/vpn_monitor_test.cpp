/*
 * Tests what the VPN agent does without a click: the heartbeat and overlay ping ticks, the status
 * text and the automatic connect at start. A tick works in the background and its finish,
 * delivered through the event loop, arms the next tick with the fixture's scheduler, which records
 * delay and name. The tests therefore start a tick, process events until the new entry appears,
 * and then look at the agent's state, the controller's requests and the shown status. Settings are
 * changed before make_agent, except where a change at run time is the point.
 */
#include <QRegularExpression>
#include <QThread>

#include "platform/background_task.h"
#include "platform/ping.h"
#include "support/ping_arguments.h"
#include "vpn/vpn_agent_fixture.h"

namespace {

// Adds to the shared fixture a key pair on disk, a scripted runner for pings, and helpers that
// drive the event loop by hand.
class VpnMonitorTest : public VpnAgentFixture {
  protected:
    void SetUp() override {
        // GoogleTest calls only the most derived SetUp, so the base fixture's has to be called
        // here, and first.
        VpnAgentFixture::SetUp();
        // The key pair exists, so the scripted runner only ever answers pings.
        runner = pings;
        for (const QString& path : {dir.layout().VPN_PRIVATE_KEY, dir.layout().VPN_PUBLIC_KEY}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(SERVER_KEY) + "\n");
        }
    }
    // Runs a tick and waits for its finish, which arms the next one.
    void run_tick(const QString& name, void (VpnAgent::*tick)()) {
        // Only entries added after this point count, so an earlier tick of the same name cannot
        // end the wait too soon. The name is compared because the other tick may arm itself in the
        // meantime.
        const qsizetype armed = scheduler.history.size();
        (agent.get()->*tick)();
        ASSERT_TRUE(process_until([&] {
            for (qsizetype i = armed; i < scheduler.history.size(); ++i) {
                if (scheduler.history[i].second == name) {
                    return true;
                }
            }
            return false;
        }));
    }
    void heartbeat() { run_tick("vpn_heartbeat_tick", &VpnAgent::vpn_heartbeat_tick); }
    void keepalive() { run_tick("vpn_overlay_keepalive_tick", &VpnAgent::vpn_overlay_keepalive_tick); }
    // Lets the status query settle and shows its result.
    void settle_status() {
        // The pause gives the background query time to end, the event loop then delivers its
        // result, and the refresh puts that result into the status text.
        QThread::msleep(50);
        process_until([] { return false; }, 200);
        agent->refresh_vpn_status();
    }
    // Runs the event loop on the test's own thread until the condition holds or the limit passes.
    // The condition is asked once more at the end, so one met in the last round still counts. With
    // a condition that is always false it simply processes events for the whole limit, which gives
    // unwanted work the chance to show up.
    bool process_until(const std::function<bool()>& done, int limit_ms = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < limit_ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }

    // Tests assign to the object behind this pointer and leave the pointer alone, so an agent
    // already made gets the new answers. The assignment also replaces the recorded requests, so
    // counting starts again at zero.
    std::shared_ptr<ScriptedToolRunner> pings = std::make_shared<ScriptedToolRunner>();
};

// Without key files, so a connect registers first with the real key tool.
using VpnAutoconnectTest = VpnAgentFixture;

// Tells a real time of day from the "-" shown before the first success.
const QRegularExpression TIME(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));

TEST_F(VpnMonitorTest, DisabledAgentShowsDeaktiviertEvenWithAnErrorAndQueriesNothing) {
    settings.enabled = false;
    make_agent();
    // The refused registration leaves an error behind, which the status text of a disabled agent
    // must then leave out.
    register_and_wait(*agent, true);
    ASSERT_EQ(agent->vpn_last_error(), "VPN-Agent ist deaktiviert.");
    agent->refresh_vpn_status();
    process_until([] { return false; }, 100);
    EXPECT_EQ(ui.vpn_status, "Deaktiviert");
    EXPECT_TRUE(tunnel->calls().isEmpty());
}

TEST_F(VpnMonitorTest, HeartbeatIntervalBelowTenIsTenAndSuccessClearsTheError) {
    settings.heartbeat_interval = 3;
    tunnel->running = true;
    make_agent();
    // This refusal supplies the error that the heartbeat first reports and then clears.
    controller.answer("/api/agent/register", {403, "nein"});
    register_and_wait(*agent, true);
    ASSERT_FALSE(agent->vpn_last_error().isEmpty());
    heartbeat();
    // The setting of 3 seconds is raised to the minimum of 10, so the next tick is armed after
    // 10000 ms.
    EXPECT_EQ(scheduler.history.last(), qMakePair(10000, QStringLiteral("vpn_heartbeat_tick")));
    EXPECT_TRUE(TIME.match(agent->vpn_last_heartbeat()).hasMatch());
    EXPECT_EQ(agent->vpn_last_error(), "");
    const auto beats = controller.requests_to("/api/agent/heartbeat");
    ASSERT_EQ(beats.size(), 1);
    EXPECT_TRUE(beats[0].body.contains(R"("wg_running": true)"));
    // The beat carries the error as it stood before the tick, so the controller still hears of it
    // although the success clears it on this side.
    EXPECT_TRUE(beats[0].body.contains(R"("error": "Controller HTTP 403: nein")"));
}

TEST_F(VpnMonitorTest, TheNextTickUsesTheIntervalReadWhenItBegan) {
    settings.heartbeat_interval = 40;
    make_agent();
    // The late answer keeps the first tick under way while the interval is changed below it.
    controller.answer("/api/agent/heartbeat", {200, R"({"ok": true})", 300});
    agent->vpn_heartbeat_tick();
    VpnSettings changed = agent->vpn_settings();
    changed.heartbeat_interval = 90;
    agent->save_settings(changed);
    ASSERT_TRUE(process_until([&] { return !scheduler.pending.isEmpty(); }));
    // The first tick began with 40 seconds and arms 40000 ms although 90 is already saved; the
    // tick fired next reads the new value and arms 90000 ms.
    EXPECT_EQ(scheduler.history.last().first, 40000);
    ASSERT_TRUE(scheduler.fire("vpn_heartbeat_tick"));
    ASSERT_TRUE(process_until([&] { return !scheduler.pending.isEmpty(); }));
    EXPECT_EQ(scheduler.history.last().first, 90000);
}

TEST_F(VpnMonitorTest, HeartbeatErrorsAndRefusals) {
    make_agent();
    // The first beat fails with an HTTP error, the second is answered but refused.
    controller.answer_in_turn("/api/agent/heartbeat", {{500, "kaputt"}, {200, R"({"ok": false})"}});
    heartbeat();
    EXPECT_EQ(agent->vpn_last_error(), "Controller HTTP 500: kaputt");
    EXPECT_EQ(ui.vpn_status,
              "Getrennt | Agent appserver-test-1a2b3c4d | Fehler: Controller HTTP 500: kaputt");
    heartbeat();
    // A refusal without an error text neither replaces the old error nor counts as a success, so
    // the error stays and no heartbeat time is set.
    EXPECT_EQ(agent->vpn_last_error(), "Controller HTTP 500: kaputt");
    EXPECT_EQ(agent->vpn_last_heartbeat(), "-");
    expect_token_nowhere_visible();
}

TEST_F(VpnMonitorTest, DisabledAgentTicksWithoutSending) {
    settings.enabled = false;
    make_agent();
    heartbeat();
    heartbeat();
    EXPECT_TRUE(controller.requests().isEmpty());
    // Each tick still arms the next one. If a disabled agent stopped doing so, its heartbeat chain
    // would end here.
    EXPECT_EQ(scheduler.history.size(), 2);
}

TEST_F(VpnMonitorTest, SlowHeartbeatMakesTheNextTickSkipInsteadOfOverlapping) {
    make_agent();
    controller.answer("/api/agent/heartbeat", {200, R"({"ok": true})", 800});
    agent->vpn_heartbeat_tick();
    // The first beat is still waiting for its answer, so this tick sends nothing and arms the next
    // one at once, before any event is processed.
    agent->vpn_heartbeat_tick();
    ASSERT_EQ(scheduler.history.size(), 1);
    EXPECT_EQ(scheduler.history[0].first, 30000);
    // The second entry comes from the finish of the first tick: two ticks armed, but only one
    // request sent.
    ASSERT_TRUE(process_until([&] { return scheduler.history.size() == 2; }));
    EXPECT_EQ(controller.requests_to("/api/agent/heartbeat").size(), 1);
}

TEST_F(VpnMonitorTest, FinishAfterTheAgentIsGoneIsDroppedAndTheChainEnds) {
    make_agent();
    controller.answer("/api/agent/heartbeat", {200, R"({"ok": true})", 300});
    agent->vpn_heartbeat_tick();
    agent->vpn_overlay_keepalive_tick();
    agent.reset();
    // Sleeping past the 300 ms answer without processing events lets the background work end
    // first; the event loop then runs with the agent already destroyed. A finish that still
    // reached it would arm a tick or touch freed memory.
    QThread::msleep(500);
    process_until([] { return false; }, 200);
    EXPECT_TRUE(scheduler.history.isEmpty());
}

TEST_F(VpnMonitorTest, ThreeFailedPingsThenOneSuccess) {
    tunnel->running = true;
    make_agent();
    *pings = ScriptedToolRunner([](const ToolRun&) { return ScriptedToolRunner::exited(1); });
    keepalive();
    keepalive();
    keepalive();
    EXPECT_EQ(agent->vpn_overlay_fail_count(), 3);
    // The word for connected comes from the tunnel query, not from the pings, so the query has to
    // be settled before the text is compared.
    settle_status();
    EXPECT_EQ(ui.vpn_status, "Verbunden | - | Agent appserver-test-1a2b3c4d | HB - | Overlay Fehler x3");
    *pings = ScriptedToolRunner([](const ToolRun&) { return ScriptedToolRunner::exited(0, PING_REPLY); });
    keepalive();
    // One success sets the whole count of 3 back to 0; it is not lowered step by step.
    EXPECT_EQ(agent->vpn_overlay_fail_count(), 0);
    EXPECT_EQ(agent->vpn_overlay_ok(), std::optional<bool>(true));
    EXPECT_TRUE(TIME.match(agent->vpn_overlay_last()).hasMatch());
    EXPECT_EQ(ui.vpn_status, "Verbunden | - | Agent appserver-test-1a2b3c4d | HB - | Overlay OK " +
                                 agent->vpn_overlay_last());
    EXPECT_EQ(scheduler.history.last(), qMakePair(30000, QStringLiteral("vpn_overlay_keepalive_tick")));
    // One request and not four, because the runner's replacement above also dropped the three
    // failed ones.
    ASSERT_EQ(pings->requests.size(), 1);
    EXPECT_EQ(pings->requests[0].program, "ping");
    EXPECT_EQ(pings->requests[0].arguments.last(), "127.0.0.1");
    // Without a registration there is no overlay address yet, so the ping goes out without a
    // source address.
    EXPECT_FALSE(pings->requests[0].arguments.contains(PING_SOURCE_OPTION));
}

TEST_F(VpnMonitorTest, PingFromTheOverlayAddressAndAStoppedServiceResets) {
    tunnel->running = true;
    make_agent();
    ASSERT_TRUE(register_and_wait(*agent, true));
    keepalive();
    EXPECT_EQ(pings->requests.last().arguments,
              PING_ONE_SHORT_REQUEST + QStringList({PING_SOURCE_OPTION, "10.66.0.7", "127.0.0.1"}));
    *pings = ScriptedToolRunner([](const ToolRun&) { return ScriptedToolRunner::exited(1); });
    keepalive();
    EXPECT_EQ(agent->vpn_overlay_ok(), std::optional<bool>(false));
    tunnel->running = false;
    keepalive();
    // With the tunnel stopped the result goes back to unknown rather than failed, and the count to
    // 0.
    EXPECT_FALSE(agent->vpn_overlay_ok().has_value());
    EXPECT_EQ(agent->vpn_overlay_fail_count(), 0);
    // The one request is the failed ping before the stop; the tick with the stopped tunnel sent
    // none.
    EXPECT_TRUE(pings->requests.size() == 1);
}

// Surrounding spaces are trimmed. The "-" that stands for no address, an empty text and an IPv6
// address all give an empty result.
TEST(PingSourceTest, OnlyAPlainIpv4AddressIsUsed) {
    EXPECT_EQ(overlay_ping_source(" 10.66.0.7 "), "10.66.0.7");
    EXPECT_EQ(overlay_ping_source("-"), "");
    EXPECT_EQ(overlay_ping_source(""), "");
    EXPECT_EQ(overlay_ping_source("fd00::7"), "");
}

TEST_F(VpnMonitorTest, AutoconnectFindingTheServiceRunningTakesItOver) {
    settings.autoconnect = true;
    tunnel->exists = true;
    tunnel->running = true;
    make_agent();
    agent->start_vpn_autoconnect();
    // Checked without processing events, so the running service has to be noticed before
    // start_vpn_autoconnect returns. No registration is sent and no workflow stays open.
    EXPECT_TRUE(agent->vpn_running_cached());
    EXPECT_EQ(ui.vpn_status, "Verbunden | - | Agent appserver-test-1a2b3c4d | HB - | Overlay -");
    EXPECT_TRUE(controller.requests().isEmpty());
    EXPECT_FALSE(agent->workflow_busy());
}

TEST_F(VpnAutoconnectTest, AutoconnectConnectsSilentlyOnItsThreadAndRefusesButtonsMeanwhile) {
    REQUIRE_KEY_TOOL();
    settings.autoconnect = true;
    // The late configuration answer keeps the automatic connect busy long enough for both buttons
    // to be tried.
    controller.answer("/api/agent/config", {200, config_answer(), 700});
    make_agent();
    agent->start_vpn_autoconnect();
    ASSERT_TRUE(agent->workflow_busy());
    EXPECT_FALSE(register_and_wait(*agent));
    agent->vpn_disconnect();
    ASSERT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.boxes[0].title, "VPN Registrierung");
    EXPECT_TRUE(ui.boxes[0].text.startsWith("Die automatische VPN-Verbindung"));
    EXPECT_EQ(ui.boxes[1].title, "VPN Trennen");
    ASSERT_TRUE(process_until([&] { return !agent->workflow_busy(); }));
    // Still the two refusals: the automatic connect itself adds no box, and its progress goes to
    // the status line.
    EXPECT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.status_history,
              QStringList({"VPN-Agent registriert: 10.66.0.7", "VPN verbunden: 10.66.0.7"}));
    EXPECT_EQ(agent->vpn_wg_ip(), "10.66.0.7");
    EXPECT_EQ(agent->vpn_last_error(), "");
    // The button's registration was turned away before it reached the controller, so the single
    // request is the automatic one.
    EXPECT_EQ(controller.requests_to("/api/agent/register").size(), 1);
}

TEST_F(VpnAutoconnectTest, AutoconnectErrorsShowOnlyInTheStatusText) {
    REQUIRE_KEY_TOOL();
    settings.autoconnect = true;
    controller.answer("/api/agent/register", {200, R"({"ok": false, "error": "unbekannt"})"});
    make_agent();
    agent->start_vpn_autoconnect();
    ASSERT_TRUE(process_until([&] { return !agent->workflow_busy(); }));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(agent->vpn_last_error(), "unbekannt");
    EXPECT_EQ(ui.vpn_status, "Getrennt | Agent appserver-test-1a2b3c4d | Fehler: unbekannt");
}

// Needs no key tool, because the ID is generated and saved whatever the later steps of the connect
// come to. Reading the settings back from disk shows that the ID was not only kept in memory.
TEST_F(VpnAutoconnectTest, AutoconnectGeneratedIdIsStoredAndSavedOnTheGuiThread) {
    settings.autoconnect = true;
    settings.agent_id.clear();
    make_agent();
    agent->start_vpn_autoconnect();
    ASSERT_TRUE(process_until([&] { return !agent->workflow_busy(); }));
    EXPECT_TRUE(agent->vpn_settings().agent_id.startsWith("appserver-test-host-"));
    EXPECT_EQ(load_vpn_settings(dir.layout(), key_folder()).agent_id, agent->vpn_settings().agent_id);
}

// As on the button's path, an ID whose save fails is not registered: the next start would otherwise
// register a second agent.
TEST_F(VpnAutoconnectTest, AutoconnectStopsWhenTheNewIdCannotBeSaved) {
    settings.autoconnect = true;
    settings.agent_id.clear();
    make_agent();
    // A folder where vpn.ini belongs cannot be replaced by the file.
    ASSERT_TRUE(QFile::remove(dir.layout().VPN_CONFIG_FILE));
    // The folder inside keeps this one from being empty, since an empty folder could simply be
    // deleted to make room for the file.
    ASSERT_TRUE(QDir().mkpath(dir.layout().VPN_CONFIG_FILE + "/inhalt"));
    agent->start_vpn_autoconnect();
    ASSERT_TRUE(process_until([&] { return !agent->workflow_busy(); }));
    EXPECT_TRUE(controller.requests().isEmpty());
    EXPECT_TRUE(agent->vpn_last_error().contains("vpn.ini")) << agent->vpn_last_error().toStdString();
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(layout().VPN_TUNNEL_CONF));
}

// A thread the system does not start: its busy flag is cleared and the failure shows in the status text,
// so the buttons and the next tick work again.
TEST_F(VpnMonitorTest, AThreadThatCannotStartClearsItsBusyFlagAndSaysWhy) {
    settings.autoconnect = true;
    tunnel->running = false;
    make_agent();
    {
        // Thread starts are refused only while this object lives, so the block's end is what lets
        // the later ticks work.
        const RefusedThreadStarts refused;
        agent->start_vpn_autoconnect();
        EXPECT_FALSE(agent->workflow_busy());
        EXPECT_TRUE(agent->vpn_last_error().startsWith(
            "Der Hintergrund-Thread VeltraneVpnAutoconnect konnte nicht gestartet werden"))
            << agent->vpn_last_error().toStdString();
        EXPECT_TRUE(ui.vpn_status.contains(" | Fehler: Der Hintergrund-Thread VeltraneVpnAutoconnect"));
        // The helper waits for the next tick to be armed, so this also shows that a refused start
        // does not break the chain.
        heartbeat();
        EXPECT_TRUE(agent->vpn_last_error().contains("VeltraneHeartbeat"));
        keepalive();
        EXPECT_TRUE(agent->vpn_last_error().contains("VeltraneOverlayKeepalive"));
    }
    EXPECT_TRUE(controller.requests().isEmpty());
    // A busy flag left set by the refused start would make this tick skip, and no request would
    // arrive.
    heartbeat();
    EXPECT_EQ(controller.requests_to("/api/agent/heartbeat").size(), 1);
    tunnel->running = true;
    agent->refresh_vpn_status();
    ASSERT_TRUE(process_until([&] { return agent->vpn_running_cached(); }));
}

TEST_F(VpnMonitorTest, AutoconnectNeedsBothSwitches) {
    // Unlike the tests above, this one leaves autoconnect as the fixture sets it. The call then
    // returns without even querying the tunnel.
    make_agent();
    agent->start_vpn_autoconnect();
    EXPECT_TRUE(tunnel->calls().isEmpty());
    EXPECT_FALSE(agent->workflow_busy());
}

}  // namespace
