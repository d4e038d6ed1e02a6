#pragma once

#include <memory>

#include "app/platform_services.h"
#include "fakes/fake_tunnel_service.h"
#include "instances/caddy_firewall.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/panel_texts.h"
#include "platform/tool_runner.h"
#include "support/manual_scheduler.h"
#include "support/recording_ui.h"
#include "support/test_files.h"

// The platform services of a window under test: boxes and panels recorded, timers run when the test says,
// the real tool runner (over the test's own folder), the browser recorded, no firewall, the steady clock,
// a tunnel service whose state the test scripts, and a real HTTP client with short limits for the fake
// remote services on 127.0.0.1.
struct FakePlatform {
    PlatformServices services() { return services(url_opener); }
    // The same with another browser.
    PlatformServices services(UrlOpener& browser) {
        return PlatformServices{.ui = ui,
                                .panel_texts = panel_texts,
                                .scheduler = scheduler,
                                .tool_runner = tool_runner,
                                .url_opener = browser,
                                .firewall = firewall,
                                .clock = clock,
                                .tunnel_service = tunnel,
                                .http_client = http};
    }

    RecordingUi ui;
    // The recorder keeps the texts itself; the window's labels show only what a test puts here.
    PanelTexts panel_texts;
    ManualScheduler scheduler;
    std::shared_ptr<ProcessToolRunner> tool_runner = std::make_shared<ProcessToolRunner>();
    RecordingUrlOpener url_opener;
    std::shared_ptr<NoCaddyFirewall> firewall = std::make_shared<NoCaddyFirewall>();
    std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    std::shared_ptr<FakeTunnelService> tunnel = std::make_shared<FakeTunnelService>();
    std::shared_ptr<HttpClient> http = std::make_shared<CurlHttpClient>(HttpLimits{1, 2});
};
