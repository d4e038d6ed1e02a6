/*
 * Checks the tray icon at three levels. The first tests read the generated image pixel by pixel,
 * the next ones build an AppTray alone and look at its menu, signals and visibility, and the last
 * one drives a whole App from its window into the notification area and back. That last test fires
 * named scheduler steps instead of waiting for timers, and it is skipped or fails where no
 * notification area exists.
 */
#include "app/ui/app_tray.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include "app/ui/main_window.h"
#include "settings/app_layout.h"
#include "support/fake_platform.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"

namespace {

// The comparisons below include alpha, so a transparent pixel has to be exactly 0, 0, 0, 0 and not
// merely invisible.
const QColor TRANSPARENT_PIXEL(0, 0, 0, 0);
const QColor BODY(40, 44, 52, 255);
const QColor ORANGE(255, 140, 0, 255);
const QColor GREY(180, 180, 180, 255);

struct Pixel {
    int x, y;
    QColor colour;
    const char* where;
};

// The samples describe a body covering 6 to 58 in both directions, ends included, with corner
// radius 12, and three bars over columns 16 to 48. Example: the top left arc is centred on (18,
// 18), so (10, 10) lies about 11.3 away and is body, while (8, 8) lies about 14.1 away and is
// transparent.
TEST(TrayImageTest, PixelsAsDrawn) {
    const QImage image = AppTray::create_tray_image();
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    EXPECT_TRUE(image.hasAlphaChannel());

    const Pixel samples[] = {
        {0, 0, TRANSPARENT_PIXEL, "image corner"},
        {63, 63, TRANSPARENT_PIXEL, "opposite image corner"},
        {6, 6, TRANSPARENT_PIXEL, "rounded corner top left"},
        {58, 6, TRANSPARENT_PIXEL, "rounded corner top right"},
        {6, 58, TRANSPARENT_PIXEL, "rounded corner bottom left"},
        {58, 58, TRANSPARENT_PIXEL, "rounded corner bottom right"},
        {8, 8, TRANSPARENT_PIXEL, "inside the corner square, outside the arc"},
        {10, 10, BODY, "inside the arc"},
        {53, 53, BODY, "inside the opposite arc"},
        {32, 5, TRANSPARENT_PIXEL, "above the top edge"},
        {32, 6, BODY, "top edge, inclusive"},
        {32, 58, BODY, "bottom edge, inclusive"},
        {32, 59, TRANSPARENT_PIXEL, "below the bottom edge"},
        {5, 32, TRANSPARENT_PIXEL, "left of the left edge"},
        {6, 32, BODY, "left edge, inclusive"},
        {58, 32, BODY, "right edge, inclusive"},
        {59, 32, TRANSPARENT_PIXEL, "right of the right edge"},
        {18, 6, BODY, "where the top arc meets the straight edge"},
        {6, 18, BODY, "where the left arc meets the straight edge"},
        {16, 18, ORANGE, "first bar, top left"},
        {48, 24, ORANGE, "first bar, bottom right"},
        {48, 18, ORANGE, "first bar, top right"},
        {16, 24, ORANGE, "first bar, bottom left"},
        {15, 18, BODY, "left of the first bar"},
        {49, 24, BODY, "right of the first bar"},
        {16, 17, BODY, "above the first bar"},
        {16, 25, BODY, "below the first bar"},
        {32, 28, BODY, "gap between first and second bar"},
        {16, 29, GREY, "second bar, top left"},
        {48, 35, GREY, "second bar, bottom right"},
        {32, 36, BODY, "below the second bar"},
        {16, 40, ORANGE, "third bar, top left"},
        {48, 46, ORANGE, "third bar, bottom right"},
        {48, 47, BODY, "below the third bar"},
        {49, 40, BODY, "right of the third bar"},
    };
    for (const Pixel& sample : samples) {
        const QColor actual = image.pixelColor(sample.x, sample.y);
        // EXPECT lets the loop go on, so one run reports every sample that is off.
        EXPECT_EQ(actual.rgba(), sample.colour.rgba())
            << sample.where << " (" << sample.x << ", " << sample.y << "): got rgba(" << actual.red() << ", "
            << actual.green() << ", " << actual.blue() << ", " << actual.alpha() << ")";
    }
}

// An antialiased edge would blend two colours into a fifth one, which the list of four does not
// allow.
TEST(TrayImageTest, OnlyTheShapeColoursWithoutAntialiasing) {
    const QImage image = AppTray::create_tray_image();
    const QList<QRgb> allowed = {TRANSPARENT_PIXEL.rgba(), BODY.rgba(), ORANGE.rgba(), GREY.rgba()};
    int body = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QRgb pixel = image.pixelColor(x, y).rgba();
            // ASSERT stops at the first stray pixel; otherwise a wrong image could print up to
            // 4096 messages.
            ASSERT_TRUE(allowed.contains(pixel)) << "(" << x << ", " << y << ")";
            body += pixel == BODY.rgba() ? 1 : 0;
        }
    }
    // The shape is symmetric: each row of the body mirrors around the centre column 32.
    for (int y = 6; y <= 58; ++y) {
        // The range matters: 64 - x maps 6 to 58 and 32 to itself, but would map column 0 to 64,
        // outside the image. Only alpha is compared, so this tests the outline and not the bars.
        for (int x = 6; x <= 58; ++x) {
            EXPECT_EQ(image.pixelColor(x, y).alpha(), image.pixelColor(64 - x, y).alpha()) << x << "," << y;
            EXPECT_EQ(image.pixelColor(x, y).alpha(), image.pixelColor(x, 64 - y).alpha()) << x << "," << y;
        }
    }
    // A fully transparent image would pass both loops above; this rules it out.
    EXPECT_GT(body, 0);
}

TEST(AppTrayTest, IconIdentityAndMenu) {
    AppTray tray;
    ASSERT_NE(tray.icon(), nullptr);
    EXPECT_EQ(tray.icon()->objectName(), QStringLiteral("veltrane_network_anwendungsserver"));
    EXPECT_EQ(tray.icon()->toolTip(), APP_NAME);
    EXPECT_FALSE(tray.icon()->icon().isNull());
    // The icon must carry the very menu object that menu() returns, so triggering its actions
    // below stands for a click in the icon's menu.
    EXPECT_EQ(tray.icon()->contextMenu(), tray.menu());

    const QList<QAction*> actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Öffnen"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Beenden"));
    EXPECT_EQ(tray.menu()->defaultAction(), nullptr);

    QSignalSpy open(&tray, &AppTray::open_requested);
    QSignalSpy exit(&tray, &AppTray::exit_requested);
    actions[0]->trigger();
    EXPECT_EQ(open.count(), 1);
    // Counted after the first trigger too, so an "Öffnen" that also asked for the exit would be
    // noticed.
    EXPECT_EQ(exit.count(), 0);
    actions[1]->trigger();
    EXPECT_EQ(exit.count(), 1);
}

TEST(AppTrayTest, ShownOnce) {
    AppTray tray;
    EXPECT_FALSE(tray.shown());
    tray.show_once();
    tray.stop();
    tray.show_once();  // a stopped icon stays stopped
    // shown() stays true after stop() because it records that the icon was shown at some time;
    // isVisible() gives the present state.
    EXPECT_TRUE(tray.shown());
    EXPECT_FALSE(tray.icon()->isVisible());
}

// With a notification area (Xvfb with trayer): minimise, "Öffnen", minimise again, "Beenden".
TEST(AppTrayTest, WindowAndIconWithANotificationArea) {
    if (!AppTray::is_available()) {
        // A run that sets this variable promises a tray, so a missing one fails there instead of
        // passing as a skip.
        if (qEnvironmentVariableIsSet("APPSERVER_REQUIRE_TRAY")) {
            FAIL() << "no notification area although the run provides one";
        }
        GTEST_SKIP()
            << "no notification area on this display (the tray run under Xvfb with trayer covers it)";
    }
    TempAppDir dir;
    FakePlatform platform;
    RecordingUi& ui = platform.ui;
    ManualScheduler& scheduler = platform.scheduler;
    // Declared after dir and platform so that it is destroyed before them, as it works with the
    // folder and services they provide.
    App app(dir.layout(), true, platform.services());
    app.show();
    ASSERT_TRUE(scheduler.fire("hide_to_tray"));
    EXPECT_FALSE(app.isVisible());
    AppTray* tray = app.tray_icon();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->icon()->isVisible());

    tray->menu()->actions()[0]->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.isVisible());
    EXPECT_FALSE(app.isMinimized());

    // The second round must reuse the AppTray of the first, which the pointer comparison below
    // checks.
    app.showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(scheduler.fire("hide_to_tray"));
    EXPECT_FALSE(app.isVisible());
    EXPECT_EQ(app.tray_icon(), tray);

    // Created before the trigger, since a spy counts only signals emitted during its lifetime.
    QSignalSpy complete(&app, &App::shutdown_complete);
    tray->menu()->actions()[1]->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(complete.count(), 1);
    EXPECT_TRUE(ui.boxes.isEmpty());  // no instance runs: "Beenden" has nothing to ask
    // The tray object is still read here, so the shutdown has to hide the icon without deleting it
    // while app lives.
    EXPECT_FALSE(tray->icon()->isVisible());
}

}  // namespace
