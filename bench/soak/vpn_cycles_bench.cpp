// A thousand VPN connects and disconnects through the manager's VPN agent, as the panel's buttons give
// them: against a controller on 127.0.0.1 and a tunnel service that only keeps whether it runs, so that
// neither keeps a record that grows in this process. The agent's own work (registration, keys, tunnel
// file, the workflow threads and their posts back) is all real. Prints the manager's resident memory and
// open descriptors every so many cycles and their slope; asserts nothing.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>

#include "cycle_figures.h"
#include "event_wait.h"
#include "fakes/fake_http_server.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/timer_scheduler.h"
#include "platform/tool_runner.h"
#include "settings/config_store.h"
#include "soak_manager.h"
#include "support/temp_app_dir.h"
#include "vpn/tunnel_service.h"
#include "vpn/vpn_agent.h"
#include "vpn/vpn_workflow.h"
#include "vpn/wireguard_tools.h"

namespace {

constexpr int WORKFLOW_LIMIT_MS = 60000;

// Installed on the first connect; runs from its start to its stop.
class QuietTunnelService : public TunnelService {
  public:
    QString service_name() const override { return QStringLiteral("WireGuardTunnel$veltrane-appserver"); }
    bool vpn_service_exists() override { return exists_; }
    bool vpn_service_running() override { return running_; }
    void vpn_service_start() override { running_ = true; }
    void vpn_service_stop() override { running_ = false; }
    bool service_acl_contains_current_user() override { return true; }
    OpResult install_wireguard_service_with_user_rights(const QString&, const QString&) override {
        exists_ = true;
        running_ = true;
        return OpResult::success();
    }
    OpResult grant_wireguard_service_user_rights() override { return OpResult::success(); }

  private:
    std::atomic<bool> exists_{false};
    std::atomic<bool> running_{false};
};

// Starts a workflow and lets events flow until its finish has come; whether it succeeded.
template <typename Start>
bool workflow_succeeds(Start start) {
    auto outcome = std::make_shared<std::optional<bool>>();
    start([outcome](bool succeeded) { *outcome = succeeded; });
    run_events_until([&] { return outcome->has_value(); }, WORKFLOW_LIMIT_MS);
    return outcome->value_or(false);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int cycles = CycleFigures::cycles_from_arguments(app.arguments(), 1000, "bench_vpn_cycles");
    if (cycles == 0) {
        return 2;
    }
    TempAppDir dir;
    AppLayout layout = dir.layout();
    layout.set_proxy_api_host(QStringLiteral("127.0.0.1"));
    QDir().mkpath(layout.WIREGUARD_DIR);
    QDir().mkpath(layout.VPN_DIR);
    const WireGuardTools installed = find_wireguard_tools(wireguard_candidate_folders(layout));
    if (installed.key_tool.isEmpty() ||
        !QFile::copy(installed.key_tool, layout.WIREGUARD_DIR + QLatin1Char('/') + WIREGUARD_KEY_TOOL) ||
        !QFile::copy(installed.tunnel_tool,
                     layout.WIREGUARD_DIR + QLatin1Char('/') + WIREGUARD_TUNNEL_TOOL)) {
        std::fprintf(stderr, "the WireGuard tools are not installed\n");
        return 1;
    }

    FakeHttpServer controller;
    controller.server().Post(".*", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.path == "/api/agent/register"
                                 ? R"({"ok": true, "wg_ip": "10.66.0.7"})"
                                 : R"({"ok": true, "wg": {"address": "10.66.0.7/32", "server_public_key": )"
                                   R"("hKl6mMb8d4jN9HwN2bPpQEXAMPLEEXAMPLEEXAMPLE0=", "endpoint": )"
                                   R"("vpn.example.net:51820"}})",
                             "application/json");
    });
    controller.start();

    const QString key_folder = dir.path() + QStringLiteral("/token-key");
    VpnSettings settings;
    settings.enabled = true;
    settings.controller_url = controller.base_url() + QLatin1Char('/');
    settings.agent_token = QStringLiteral("Zyklus-Token-1");
    save_vpn_settings(layout, settings, key_folder);
    VpnServices services(layout);
    services.runner = std::make_shared<ProcessToolRunner>();
    services.tunnel = std::make_shared<QuietTunnelService>();
    services.http = std::make_shared<CurlHttpClient>();
    services.clock = std::make_shared<SteadyClock>();
    services.host_name = QStringLiteral("Zyklus");
    services.wireguard_folders = {layout.WIREGUARD_DIR};
    SoakUi ui;
    VpnAgent agent(services, ui, qt_timer_scheduler(), key_folder);

    CycleFigures figures(cycles, QStringLiteral("VPN connect/disconnect cycles"));
    int failed = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        failed +=
            workflow_succeeds([&](VpnAgent::WorkflowDone done) { agent.vpn_connect(true, std::move(done)); })
                ? 0
                : 1;
        failed +=
            workflow_succeeds([&](VpnAgent::WorkflowDone done) { agent.vpn_disconnect(std::move(done)); })
                ? 0
                : 1;
        figures.cycle_done(cycle);
    }
    figures.print_end(QStringLiteral("failed workflows: %1, boxes: %2").arg(failed).arg(ui.boxes().size()));
    return 0;
}
