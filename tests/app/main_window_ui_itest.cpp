/*
 * Builds the window over a folder with a real PHP runtime and checks that the probed OPcache state
 * reaches both the core and the panel.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "app/ui/main_window.h"
#include "support/fake_platform.h"
#include "support/qstring_printer.h"
#include "support/require_runtime.h"
#include "support/temp_app_dir.h"

namespace {

// The window over the provisioned runtime: its OPcache probe asks the real php.
TEST(MainWindowReal, RuntimePanelShowsWhatTheRealPhpReports) {
    TempAppDir dir(TempAppDir::Runtime::Provisioned);
    REQUIRE_RUNTIME(dir);
    FakePlatform platform;

    App app(dir.layout(), false, platform.services());

    EXPECT_EQ(app.core().opcache_status_text(), QStringLiteral("Aktiv | 128 MB"));
    // The label wraps the core's text in a prefix, the web server and the worker count.
    EXPECT_EQ(app.widgets().opcache_label->text(),
              QStringLiteral("OPcache: Aktiv | 128 MB | Webserver: Caddy + FastCGI | Worker/Instanz: 4"));
}

}  // namespace
