/*
 * Assembles an AppCore outside the window: the constructor gathers the platform services and the
 * view callbacks into two structs and hands both to the core, which reports back through the box
 * and table objects held here.
 */
#include "soak_manager.h"

#include <cstdio>

#include "app/app_core.h"
#include "fakes/fake_tunnel_service.h"
#include "platform/timer_scheduler.h"
#include "run_clock.h"

void SoakUi::box(const QString& title, const QString& text) {
    boxes_.append({run_clock_ms(), title, text});
    std::fprintf(stderr, "[%.1f s] box: %s: %s\n", run_clock_ms() / 1000.0, qPrintable(title),
                 qPrintable(text));
}

SoakManager::SoakManager(const AppLayout& layout) : tunnel_(std::make_shared<FakeTunnelService>()) {
    const PlatformServices services{.ui = ui_,
                                    .panel_texts = panel_texts_,
                                    .scheduler = qt_timer_scheduler(),
                                    .tool_runner = std::make_shared<ProcessToolRunner>(),
                                    .url_opener = browser_,
                                    .firewall = std::make_shared<NoCaddyFirewall>(),
                                    .clock = std::make_shared<SteadyClock>(),
                                    .tunnel_service = tunnel_,
                                    .http_client = std::make_shared<CurlHttpClient>()};
    const AppViews views{
        .instance_table = table_view_,
        .edit_instance_record = [this](const QString&,
                                       const std::optional<Instance>& record) -> std::optional<Instance> {
            // The lambda holds this rather than a copy of edit, so a function assigned later takes
            // effect at the next call. While none is set, no record is returned; calling an empty
            // std::function would throw.
            if (!record || !edit) {
                return std::nullopt;
            }
            return edit(*record);
        }};
    core_ = std::make_unique<AppCore>(layout, false, services, views);
}

// Defined here because unique_ptr needs the complete AppCore to delete it, and the header only
// declares it.
SoakManager::~SoakManager() = default;
