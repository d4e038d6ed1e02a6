/*
 * Sets up what a test of the VPN agent needs and builds the agent late, so that a test can first
 * change the settings, the fakes or the controller's answers. SetUp() fills the temporary folder
 * with tools and prepares answers for a successful connect; make_agent() then saves the settings
 * and hands the services over. Requests go through a real HTTP client to the fake controller,
 * while the tunnel service and the clock are fakes whose state the tests read afterwards.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <memory>

#include "fakes/fake_controller.h"
#include "fakes/fake_tunnel_service.h"
#include "fakes/scripted_tool_runner.h"
#include "settings/config_store.h"
#include "support/fake_wait_clock.h"
#include "support/manual_scheduler.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"
#include "vpn/require_key_tool.h"
#include "vpn/vpn_agent.h"
#include "vpn/vpn_workflow_wait.h"
#include "vpn/wireguard_tools.h"

inline const char* const SERVER_KEY = "hKl6mMb8d4jN9HwN2bPpQEXAMPLEEXAMPLEEXAMPLE0=";
inline const QString TOKEN = QStringLiteral("Geheim-Token-4711");

// The address is pasted into the JSON unescaped, so a caller can pass a JSON escape: a backslash
// and an 'n' here become a real line break once the answer is parsed.
inline QByteArray config_answer(const char* address = "10.66.0.7/32") {
    return QByteArray(R"({"ok": true, "wg": {"address": ")") + address + R"(", "server_public_key": ")" +
           SERVER_KEY + R"(", "endpoint": "vpn.example.net:51820"}})";
}

// An agent over a temporary application folder, the fake controller, a fake tunnel service and the
// system's WireGuard tools (copied into the folder's wireguard/).
class VpnAgentFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        QDir().mkpath(layout().WIREGUARD_DIR);
        QDir().mkpath(layout().VPN_DIR);
        const WireGuardTools installed = installed_key_tools(layout());
        key_tool_installed = !installed.key_tool.isEmpty();
#ifdef Q_OS_WIN
        if (!key_tool_installed) {
            // Tools that are found but cannot run: enough for every test that never creates keys.
            for (const QString& tool : {WIREGUARD_KEY_TOOL, WIREGUARD_TUNNEL_TOOL}) {
                QFile placeholder(layout().WIREGUARD_DIR + "/" + tool);
                ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
            }
        }
#else
        ASSERT_TRUE(key_tool_installed) << WIREGUARD_PRODUCT.toStdString() << " is not installed";
#endif
        if (key_tool_installed) {
            // QFile::copy does not overwrite and returns false if the target exists, so the tools
            // folder must not hold these names yet.
            ASSERT_TRUE(QFile::copy(installed.key_tool, layout().WIREGUARD_DIR + "/" + WIREGUARD_KEY_TOOL));
            ASSERT_TRUE(
                QFile::copy(installed.tunnel_tool, layout().WIREGUARD_DIR + "/" + WIREGUARD_TUNNEL_TOOL));
        }
        controller.answer("/api/agent/register", {200, R"({"ok": true, "wg_ip": "10.66.0.7"})"});
        controller.answer("/api/agent/config", {200, config_answer()});
        settings.enabled = true;
        settings.controller_url = controller.base_url() + "/";
        settings.agent_token = TOKEN;
        settings.agent_id = QStringLiteral("appserver-test-1a2b3c4d");
    }

    AppLayout layout() const {
        AppLayout value = dir.layout();
        value.set_proxy_api_host(QStringLiteral("127.0.0.1"));
        return value;
    }

    // Change settings and swap service pointers before this call; a pointer replaced later does
    // not reach the agent. State inside the shared fakes can still be changed afterwards. The
    // settings are saved first because the constructor is not passed any. A second call destroys
    // the former agent, so references to it end there.
    VpnAgent& make_agent() {
        save_vpn_settings(dir.layout(), settings, key_folder());
        VpnServices services(layout());
        services.runner = runner;
        services.tunnel = tunnel;
        services.http = http;
        services.clock = clock;
        services.host_name = QStringLiteral("Test Host");
        services.wireguard_folders = {layout().WIREGUARD_DIR};
        services.drive_protection = drive_protection;
        agent = std::make_unique<VpnAgent>(services, ui, scheduler, key_folder());
        return *agent;
    }

    // Lies inside the temporary folder, and the save and the agent must be given the same one.
    QString key_folder() const {
        return dir.path() + "/token-key";
    }

    // Lets posted finishes arrive.
    template <typename Done>
    bool process_until(Done done) {
        // Gives up after 10 seconds, so a finish that does not come fails the test instead of
        // hanging it. done() is asked once more at the end, because the last round of events may
        // have fulfilled it.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }

    // Every text the user could see.
    QStringList visible_texts() const {
        QStringList texts = ui.status_history;
        texts << ui.vpn_status;
        for (const auto& box : ui.boxes) {
            texts << box.title << box.text;
        }
        return texts;
    }

    void expect_token_nowhere_visible() const {
        for (const QString& text : visible_texts()) {
            EXPECT_FALSE(text.contains(TOKEN)) << text.toStdString();
        }
    }

    TempAppDir dir;
    FakeController controller;
    VpnSettings settings;
    std::shared_ptr<ToolRunner> runner = std::make_shared<ProcessToolRunner>();
    std::shared_ptr<FakeTunnelService> tunnel = std::make_shared<FakeTunnelService>();
    std::shared_ptr<HttpClient> http = std::make_shared<CurlHttpClient>(HttpLimits{1, 2});
    std::shared_ptr<FakeWaitClock> clock = std::make_shared<FakeWaitClock>();
    RecordingUi ui;
    ManualScheduler scheduler;
    // Declared after ui and scheduler, which it is given by reference: members are destroyed in
    // reverse order, so the agent goes first.
    std::unique_ptr<VpnAgent> agent;
    bool key_tool_installed = false;
    DriveProtectionProbe drive_protection = system_drive_protection;
};
