#pragma once

#include "app/platform_services.h"
#include "instances/caddy_firewall.h"
#include "platform/clock.h"
#include "platform/tool_runner.h"
#include "support/manual_scheduler.h"
#include "support/recording_ui.h"
#include "support/test_files.h"

// The platform services of a window under test: boxes and panels recorded, timers run when the test says,
// the real tool runner (over the test's own folder), the browser recorded, no firewall, the steady clock.
struct FakePlatform {
    PlatformServices services() { return services(url_opener); }
    // The same with another browser.
    PlatformServices services(UrlOpener& browser) {
        return PlatformServices{.ui = ui,
                                .scheduler = scheduler,
                                .tool_runner = tool_runner,
                                .url_opener = browser,
                                .firewall = firewall,
                                .clock = clock};
    }

    RecordingUi ui;
    ManualScheduler scheduler;
    ProcessToolRunner tool_runner;
    RecordingUrlOpener url_opener;
    NoCaddyFirewall firewall;
    SteadyClock clock;
};
