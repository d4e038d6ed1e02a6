#include <gtest/gtest.h>

#include <QLabel>

#include "app/main_window.h"
#include "support/manual_scheduler.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/require_runtime.h"
#include "support/temp_app_dir.h"

namespace {

// The window over the provisioned runtime: its OPcache probe asks the real php.
TEST(MainWindowReal, RuntimePanelShowsWhatTheRealPhpReports) {
    TempAppDir dir(TempAppDir::Runtime::Provisioned);
    REQUIRE_RUNTIME(dir);
    RecordingUi ui;
    ManualScheduler scheduler;

    App app(dir.layout(), false, &ui, &scheduler);

    EXPECT_EQ(app.opcache_status_text(), QStringLiteral("Aktiv | 128 MB"));
    EXPECT_EQ(app.widgets().opcache_label->text(),
              QStringLiteral("OPcache: Aktiv | 128 MB | Webserver: Caddy + FastCGI | Worker/Instanz: 4"));
}

}  // namespace
