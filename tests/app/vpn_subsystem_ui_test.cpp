/*
 * Drives the VPN panel of the application's window from a button click to the visible result, with
 * fakes for the controller, the tunnel service and the message boxes. Each test saves VPN settings
 * into a temporary directory, builds the App over it and clicks. The workflows run on a thread of
 * their own, so a test spins the event loop until a box appears or the agent is no longer busy,
 * and then reads what the fake UI recorded.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include "app/ui/main_window.h"
#include "fakes/fake_controller.h"
#include "settings/config_store.h"
#include "support/fake_platform.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"
#include "vpn/ui/vpn_settings_dialog.h"
#include "vpn/vpn_agent.h"
#include "vpn/wireguard_tools.h"

namespace {

const QString AGENT_ID = QStringLiteral("appserver-test-1a2b3c4d");

void write_file(const QString& path, const QByteArray& content) {
    // QFile::open does not create missing directories, so the parent path has to exist first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The window over an enabled agent whose controller is at controller_url. The agent has its key pair
// already, and the WireGuard tools are placeholders: the key tool is not needed then, and the tunnel
// service is a fake.
class VpnPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const AppLayout layout = dir.layout();
        write_file(layout.VPN_PRIVATE_KEY, "cGf4n2WscSXztEFfrGw2b3JifAScrOWnzFv4t4PzeCT=\n");
        write_file(layout.VPN_PUBLIC_KEY, "hKl6mMb8d4jN9HwN2bPpQEXAMPLEEXAMPLEEXAMPLE1=\n");
        write_file(layout.WIREGUARD_DIR + "/" + WIREGUARD_TUNNEL_TOOL, {});
        write_file(layout.WIREGUARD_DIR + "/" + WIREGUARD_KEY_TOOL, {});
    }

    // The settings reach the App only through the file in its layout, so they are saved before it
    // is constructed. The URL differs from test to test, which is why this is not part of SetUp.
    std::unique_ptr<App> make_app(const QString& controller_url) {
        VpnSettings vpn;
        vpn.enabled = true;
        vpn.controller_url = controller_url;
        vpn.agent_token = QStringLiteral("Geheim-Token-4711");
        vpn.agent_id = AGENT_ID;
        save_vpn_settings(dir.layout(), vpn);
        return std::make_unique<App>(dir.layout(), false, platform.services());
    }

    // QList::last() needs a non-empty list, so call this only after a wait has seen a box.
    const RecordingUi::Box& last_box() const { return ui.boxes.last(); }

    TempAppDir dir;
    FakePlatform platform;
    // This reference and the next one point into platform, which therefore has to be declared
    // above them: members are initialized in the order of their declaration.
    RecordingUi& ui = platform.ui;
    FakeTunnelService& tunnel = *platform.tunnel;
    FakeController controller;
};

TEST_F(VpnPanelTest, ButtonsRunTheAgentsWorkflows) {
    controller.answer("/api/agent/register", {200, R"({"ok": true, "wg_ip": "10.66.0.7"})"});
    controller.answer("/api/agent/config",
                      {200, R"({"ok": true, "wg": {"address": "10.66.0.7/32", "server_public_key": )"
                            R"("hKl6mMb8d4jN9HwN2bPpQEXAMPLEEXAMPLEEXAMPLE0=", )"
                            R"("endpoint": "vpn.example.net:51820"}})"});
    auto app = make_app(controller.base_url());
    const AppWidgets& w = app->widgets();
    EXPECT_EQ(ui.vpn_status, "Getrennt | Agent " + AGENT_ID);

    w.vpn_register->click();
    // The panel's buttons wait for the workflow on its thread.
    EXPECT_FALSE(w.vpn_connect->isEnabled());
    EXPECT_FALSE(w.configure_vpn->isEnabled());
    EXPECT_EQ(ui.status, "VPN-Agent wird registriert...");
    // qWaitFor keeps processing events while it polls, so the workflow's result can reach the
    // window. The minute is only an upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.boxes.size() == 1; }, 60000));
    EXPECT_TRUE(w.vpn_connect->isEnabled());
    EXPECT_TRUE(w.configure_vpn->isEnabled());
    EXPECT_EQ(last_box().title, "VPN");
    EXPECT_EQ(last_box().text, "Agent erfolgreich registriert.\nWG-IP: 10.66.0.7");
    EXPECT_EQ(ui.status, "VPN-Agent registriert: 10.66.0.7");

    w.vpn_connect->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.boxes.size() == 2; }, 60000));
    EXPECT_EQ(last_box().text, "WireGuard-Tunnel verbunden.\nVPN-IP: 10.66.0.7");
    EXPECT_TRUE(tunnel.running);
    EXPECT_TRUE(QFileInfo::exists(dir.layout().VPN_TUNNEL_CONF));

    w.vpn_disconnect->click();
    // A successful disconnect shows no box, as the count of 2 at the end confirms, so this wait
    // watches the agent's busy state instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->core().vpn_agent().workflow_busy(); }, 60000));
    EXPECT_EQ(ui.status, "VPN getrennt.");
    EXPECT_FALSE(tunnel.running);

    // "Konfigurieren" opens the dialog over the window; its "Speichern" goes to the agent.
    w.configure_vpn->click();
    // click() has returned with the dialog still open, so the test can reach it as a child of the
    // window and work on it directly.
    auto* dialog = app->findChild<VpnSettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Veltrane VPN konfigurieren");
    dialog->findChild<QCheckBox*>("enabled")->setChecked(false);
    dialog->save();
    // The change has to arrive in two places: the running agent and the settings file, which is
    // read afresh here.
    EXPECT_FALSE(app->core().vpn_agent().vpn_settings().enabled);
    EXPECT_FALSE(load_vpn_settings(dir.layout()).enabled);
    EXPECT_EQ(ui.vpn_status, "Deaktiviert");
    EXPECT_EQ(ui.boxes.size(), 2);
}

TEST_F(VpnPanelTest, RegisteringWithoutAControllerShowsWhy) {
    // The URL leads past the fake controller, so registering already fails at the connection.
    auto app = make_app(QStringLiteral("http://127.0.0.1:%1").arg(refused_port()));
    app->widgets().vpn_register->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.boxes.isEmpty(); }, 60000));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(last_box().kind, "error");
    EXPECT_EQ(last_box().title, "VPN Registrierung");
    EXPECT_TRUE(last_box().text.startsWith("Controller nicht erreichbar: ")) << last_box().text.toStdString();
}

}  // namespace
