/*
 * Checks the main window itself: texts, columns, geometry, buttons and the way it closes, hides
 * and comes back. The fixture builds the App over a temporary folder and fake services, and
 * widgets are found through the App's widget struct, by object name or by frame title. Geometry
 * tests show the window and process events first, because positions are not final before the
 * layout has run. The shutdown tests attach a signal spy before closing and compare the recorded
 * tunnel actions with the expected ones.
 */
#include "app/ui/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeWidget>

#include "app/app_fixture.h"
#include "platform/app_error.h"
#include "settings/config_store.h"
#include "support/fake_platform.h"
#include "support/temp_app_dir.h"
#include "vpn/vpn_agent.h"

namespace {

class MainWindowTest : public AppFixture {
  protected:
    std::unique_ptr<App> make_app(bool start_in_tray = false) {
        return std::make_unique<App>(dir.layout(), start_in_tray, platform.services());
    }
};

// Returns null if no label has this object name, so callers that go on to use the label assert on
// it first.
QLabel* label(App& app, const char* name) {
    return app.findChild<QLabel*>(QString::fromLatin1(name));
}

// The order is that of the object tree, searched through nested children, and not the position on
// screen. The lists compared with it therefore depend on the order in which the buttons were
// added.
QStringList button_texts(const QWidget* parent) {
    QStringList texts;
    for (const QPushButton* button : parent->findChildren<QPushButton*>()) {
        texts.append(button->text());
    }
    return texts;
}

// Group boxes are told apart by their visible title, so changing a caption breaks the lookup,
// which then gives null.
QGroupBox* frame(App& app, const QString& caption) {
    for (QGroupBox* box : app.findChildren<QGroupBox*>()) {
        if (box->title() == caption) {
            return box;
        }
    }
    return nullptr;
}

// Position of a widget in the window's central widget.
QRect in_window(const App& app, const QWidget* widget) {
    // mapTo needs the central widget to be an ancestor of widget. Sharing one coordinate system
    // lets widgets from different frames be compared directly.
    return QRect(widget->mapTo(app.centralWidget(), QPoint(0, 0)), widget->size());
}

TEST_F(MainWindowTest, WindowHeadingAndSubtitle) {
    auto app = make_app();
    EXPECT_EQ(app->windowTitle(), APP_NAME);
    // 1000 wide at least, and wider by what the system's font adds to the table's columns.
    int wider_columns = 0;
    // Sums how much the measured widths exceed the nominal ones. If the font adds 100 pixels in
    // total, the minimum width is 1100 and the start width max(1080, 1100) = 1100; if it adds
    // nothing, they are 1000 and 1080.
    for (const InstanceColumn& column : instance_columns()) {
        wider_columns += instance_column_width(column, app->widgets().tree->fontMetrics()) - column.width;
    }
    EXPECT_EQ(app->minimumSize(), QSize(1000 + wider_columns, 480));
    EXPECT_EQ(app->size(), QSize(std::max(1080, 1000 + wider_columns), 680));

    QLabel* heading = label(*app, "heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("Veltrane-Network Anwendungsserver"));
    EXPECT_EQ(heading->font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(heading->font().pointSize(), 18);
    EXPECT_TRUE(heading->font().bold());
    // A bit test, because the alignment may also hold a vertical flag that an equality check would
    // trip over.
    EXPECT_TRUE(heading->alignment() & Qt::AlignLeft);

    QLabel* subtitle = label(*app, "subtitle");
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(),
              QStringLiteral("WebApps, MariaDB, phpMyAdmin und Veltrane VPN zentral verwalten"));
    EXPECT_EQ(subtitle->palette().color(QPalette::WindowText), QColor(0x55, 0x55, 0x55));
    EXPECT_TRUE(subtitle->alignment() & Qt::AlignLeft);
}

TEST_F(MainWindowTest, PanelsStartWithTheirFirstTexts) {
    auto app = make_app();
    const AppWidgets& w = app->widgets();
    EXPECT_EQ(w.status_label->text(), QStringLiteral("Bereit"));
    EXPECT_EQ(w.db_status_label->text(), QStringLiteral("Status wird geprüft..."));
    EXPECT_EQ(w.vpn_status_label->text(), QStringLiteral("Status wird geprüft..."));
    // The struct's pointers and the object names must lead to the same labels, since tests use
    // either way to reach them.
    EXPECT_EQ(w.status_label, label(*app, "status_var"));
    EXPECT_EQ(w.db_status_label, label(*app, "db_status_var"));
    EXPECT_EQ(w.vpn_status_label, label(*app, "vpn_status_var"));
    EXPECT_EQ(w.opcache_label, label(*app, "opcache_status_var"));
    // Messages are shown as they are, never as markup.
    EXPECT_EQ(w.status_label->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, LabelsShowThePanelTextsSetBeforeTheWindowAndFollowLaterOnes) {
    // Set while the window is not there yet: shown once it is; the others keep their first texts.
    platform.panel_texts.set(PanelTexts::Panel::Database, QStringLiteral("Gestoppt \u2013 Port 3306"));
    auto app = make_app();
    const AppWidgets& w = app->widgets();
    EXPECT_EQ(w.db_status_label->text(), QStringLiteral("Gestoppt \u2013 Port 3306"));
    EXPECT_EQ(w.status_label->text(), QStringLiteral("Bereit"));

    // The labels are read right after the texts are set, with no event processing between, so the
    // update has to happen within set itself.
    platform.panel_texts.set(PanelTexts::Panel::Status, QStringLiteral("Instanz gestartet"));
    platform.panel_texts.set(PanelTexts::Panel::Vpn, QStringLiteral("Getrennt"));
    platform.panel_texts.set(PanelTexts::Panel::Opcache, QStringLiteral("OPcache: Aktiv"));
    EXPECT_EQ(w.status_label->text(), QStringLiteral("Instanz gestartet"));
    EXPECT_EQ(w.vpn_status_label->text(), QStringLiteral("Getrennt"));
    EXPECT_EQ(w.opcache_label->text(), QStringLiteral("OPcache: Aktiv"));
}

TEST_F(MainWindowTest, RuntimePanelShowsTheProbeResult) {
    // The folder has no PHP: the probe says so, and the panel shows it with the pool size.
    auto app = make_app();
    EXPECT_EQ(app->core().opcache_status_text(), QStringLiteral("PHP nicht gefunden"));
    EXPECT_EQ(app->widgets().opcache_label->text(),
              QStringLiteral("OPcache: PHP nicht gefunden | Webserver: Caddy + FastCGI | Worker/Instanz: 4"));
    QGroupBox* runtime = frame(*app, QStringLiteral("PHP Runtime"));
    ASSERT_NE(runtime, nullptr);
    EXPECT_TRUE(runtime->isAncestorOf(app->widgets().opcache_label));
}

TEST_F(MainWindowTest, InstanceTableColumns) {
    struct Column {
        const char* id;
        const char* heading;
        int width;
        Qt::Alignment alignment;
    };
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    // Written out independently of instance_columns(), so a change there has to be repeated here.
    // Both the column description and the header built from it are compared with this list.
    const Column expected[] = {
        {"name", "Name", 150, left},
        {"host", "Host", 110, Qt::AlignCenter},
        {"port", "Port", 70, Qt::AlignCenter},
        {"webroot", "Webroot relativ", 330, left},
        {"domain", "Domain", 220, left},
        {"autostart", "Autostart", 80, Qt::AlignCenter},
        {"status", "Status", 110, Qt::AlignCenter},
        {"address", "Adresse", 150, left},
    };
    auto app = make_app();
    app->show();
    QTreeWidget* tree = app->widgets().tree;
    ASSERT_EQ(tree, app->findChild<QTreeWidget*>(QStringLiteral("tree")));
    ASSERT_EQ(tree->columnCount(), 8);
    ASSERT_EQ(instance_columns().size(), 8);
    for (int column = 0; column < 8; ++column) {
        SCOPED_TRACE(expected[column].id);
        EXPECT_EQ(tree->headerItem()->data(column, Qt::UserRole).toString(),
                  QLatin1String(expected[column].id));
        EXPECT_EQ(instance_columns()[column].id, QLatin1String(expected[column].id));
        EXPECT_EQ(tree->headerItem()->text(column), QString::fromUtf8(expected[column].heading));
        // This is the nominal width. The width on screen can be larger, depending on the font, and
        // is covered by the fit test.
        EXPECT_EQ(instance_columns()[column].width, expected[column].width);
        EXPECT_EQ(Qt::Alignment(tree->headerItem()->textAlignment(column)), expected[column].alignment);
        EXPECT_EQ(instance_columns()[column].alignment, expected[column].alignment);
    }
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(tree->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(tree->header()->isHidden());
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    // A loopback address shows in full, with room for the cell's margins.
    const int address = int(instance_columns().size()) - 1;
    // 65535 is the highest port number, which makes this the longest address with 127.0.0.1. The
    // 12 pixels stand for the margins of the cell.
    EXPECT_LE(tree->fontMetrics().horizontalAdvance(QStringLiteral("http://127.0.0.1:65535")) + 12,
              tree->columnWidth(address));
}

class InstanceTableFitTest : public MainWindowTest, public ::testing::WithParamInterface<QSize> {};

// Every column but "Webroot relativ" keeps its width; that one takes what is left, so the table shows
// every column in full without a horizontal scroll bar.
TEST_P(InstanceTableFitTest, OneColumnStretchesTheOthersKeepTheirWidths) {
    auto app = make_app();
    // Resized before it is shown, so the first layout already uses the size under test. A size
    // below the window's minimum is raised to that minimum.
    app->resize(GetParam());
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    QCoreApplication::processEvents();
    QTreeWidget* tree = app->widgets().tree;
    // The viewport is the width the columns can really use, without the frame around the table.
    const int viewport = tree->viewport()->width();

    int others = 0;
    int webroot = -1;
    for (int column = 0; column < tree->columnCount(); ++column) {
        if (instance_columns()[column].id == QLatin1String("webroot")) {
            webroot = column;
        } else {
            const int width = instance_column_width(instance_columns()[column], tree->fontMetrics());
            EXPECT_EQ(tree->columnWidth(column), width) << column;
            others += width;
        }
    }
    // With nominal widths the other columns take 150 + 110 + 70 + 220 + 80 + 110 + 150 = 890
    // pixels, so a viewport of 1050 would leave 160 for this one.
    EXPECT_EQ(tree->columnWidth(webroot), viewport - others);
    EXPECT_EQ(tree->header()->length(), viewport);
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
    // The index of the last column. Its right edge has to meet the edge of the viewport, so there
    // is neither a gap nor a part cut off.
    const int status = tree->columnCount() - 1;
    EXPECT_EQ(tree->header()->sectionViewportPosition(status) + tree->columnWidth(status), viewport);
}

// The sizes cover the default, a wide and the smallest window. The test names are made from the
// width alone, so a further size needs a width not used yet, as gtest demands unique names.
INSTANTIATE_TEST_SUITE_P(WindowSizes, InstanceTableFitTest,
                         ::testing::Values(QSize(1080, 680), QSize(1400, 800), QSize(1000, 480)),
                         [](const auto& info) { return "width_" + std::to_string(info.param.width()); });

TEST_F(MainWindowTest, ButtonsInTheirRowsInOrder) {
    auto app = make_app();
    QGroupBox* db = frame(*app, QStringLiteral("MariaDB"));
    QGroupBox* vpn = frame(*app, QStringLiteral("Veltrane VPN / WireGuard"));
    ASSERT_NE(db, nullptr);
    ASSERT_NE(vpn, nullptr);
    EXPECT_EQ(button_texts(db),
              (QStringList{"DB konfigurieren", "DB stoppen", "DB starten", "Datenbank anlegen", "DB-Benutzer",
                           "phpMyAdmin stoppen", "phpMyAdmin starten", "phpMyAdmin öffnen"}));
    EXPECT_EQ(button_texts(vpn), (QStringList{"Registrieren", "Verbinden", "Trennen", "Konfigurieren"}));
    EXPECT_TRUE(db->isAncestorOf(app->widgets().db_status_label));
    EXPECT_TRUE(vpn->isAncestorOf(app->widgets().vpn_status_label));

    const AppWidgets& w = app->widgets();
    // Listed by struct member, so the texts prove which button each member points to. Where the
    // buttons sit is checked by the layout test.
    const QList<QPushButton*> toolbar = {w.add_instance,   w.edit_instance, w.delete_instance,
                                         w.start_selected, w.stop_selected, w.restart_selected,
                                         w.open_selected,  w.open_log};
    QStringList texts;
    for (QPushButton* button : toolbar) {
        texts.append(button->text());
    }
    EXPECT_EQ(texts, (QStringList{"Neue Instanz", "Bearbeiten", "Löschen", "Starten", "Stoppen", "Neustarten",
                                  "Im Browser öffnen", "Log öffnen"}));
    // Every button names the operation it runs.
    EXPECT_EQ(w.start_database->objectName(), QStringLiteral("start_database"));
    EXPECT_EQ(w.open_log->objectName(), QStringLiteral("open_log"));
}

// QRect::right() and bottom() give the last pixel inside the rectangle, which is why the sums
// contain + 1. If the subtitle ends at 59, the table starts at 59 + 1 + 12 = 72 and exactly 12
// pixels lie between them.
TEST_F(MainWindowTest, LayoutMarginsAndGaps) {
    auto app = make_app();
    app->show();
    QCoreApplication::processEvents();
    const AppWidgets& w = app->widgets();
    const QRect central = app->centralWidget()->rect();

    const QRect heading = in_window(*app, label(*app, "heading"));
    const QRect subtitle = in_window(*app, label(*app, "subtitle"));
    const QRect tree = in_window(*app, w.tree);
    const QRect db = in_window(*app, frame(*app, QStringLiteral("MariaDB")));
    const QRect vpn = in_window(*app, frame(*app, QStringLiteral("Veltrane VPN / WireGuard")));
    const QRect add = in_window(*app, w.add_instance);
    const QRect status = in_window(*app, w.status_label);
    const QRect runtime = in_window(*app, frame(*app, QStringLiteral("PHP Runtime")));

    EXPECT_EQ(heading.topLeft(), QPoint(12, 12));
    EXPECT_EQ(subtitle.left(), 12);
    EXPECT_EQ(tree.top(), subtitle.bottom() + 1 + 12);
    EXPECT_EQ(tree.left(), 12);
    EXPECT_EQ(tree.right(), central.right() - 12);
    EXPECT_EQ(db.top(), tree.bottom() + 1 + 12);
    EXPECT_EQ(db.width(), tree.width());
    EXPECT_EQ(vpn.top(), db.bottom() + 1 + 12);
    EXPECT_EQ(add.top(), vpn.bottom() + 1 + 12);
    EXPECT_EQ(add.left(), 12);
    EXPECT_EQ(status.top(), add.bottom() + 1 + 10);
    EXPECT_EQ(status.width(), tree.width());
    // 20 pixels separate the status line from the runtime frame, which also sits further out than
    // the rest: 10 pixels from the sides where the table keeps 12.
    EXPECT_EQ(runtime.top(), status.bottom() + 1 + 12 + 8);
    EXPECT_EQ(runtime.left(), 10);
    EXPECT_EQ(runtime.right(), central.right() - 10);
    EXPECT_EQ(runtime.bottom(), central.bottom() - 4);

    // 6 pixels between neighbouring buttons, 10 on each side of a separator.
    const auto gap = [&](QWidget* a, QWidget* b) {
        // Counts the free pixels between two widgets: with a ending at 91 and b starting at 98 the
        // gap is 98 - 91 - 1 = 6. a has to be the left one, otherwise the result is negative.
        return in_window(*app, b).left() - in_window(*app, a).right() - 1;
    };
    EXPECT_EQ(gap(w.add_instance, w.edit_instance), 6);
    EXPECT_EQ(gap(w.configure_database, w.stop_database), 6);
    EXPECT_EQ(gap(w.vpn_disconnect, w.configure_vpn), 6);
    // Status texts on the left of their frames, the buttons to their right.
    EXPECT_LT(in_window(*app, w.db_status_label).right(), in_window(*app, w.configure_database).left());
    EXPECT_LT(in_window(*app, w.vpn_status_label).right(), in_window(*app, w.vpn_register).left());
    QList<QFrame*> separators;
    for (QFrame* line : app->centralWidget()->findChildren<QFrame*>()) {
        // QLabel and the table derive from QFrame as well, so the search returns more than the
        // separators. The vertical line shape singles those out.
        if (line->frameShape() == QFrame::VLine) {
            separators.append(line);
        }
    }
    ASSERT_EQ(separators.size(), 2);
    EXPECT_EQ(gap(w.delete_instance, separators[0]), 10);
    EXPECT_EQ(gap(separators[0], w.start_selected), 10);
    EXPECT_EQ(gap(w.restart_selected, separators[1]), 10);
    EXPECT_EQ(gap(separators[1], w.open_selected), 10);
}

TEST_F(MainWindowTest, ShutdownHidesTheWindowAndReportsTheEnd) {
    auto app = make_app();
    app->show();
    run_tunnel();
    // The spy counts from its creation, so it has to exist before the shutdown starts. The count
    // is read without waiting, so the signal must be emitted before on_close returns.
    QSignalSpy complete(app.get(), &App::shutdown_complete);
    app->core().on_close(false);
    EXPECT_EQ(tunnel.actions(), tunnel_stopped);
    EXPECT_EQ(complete.count(), 1);
    EXPECT_FALSE(app->isVisible());
}

TEST_F(MainWindowTest, TheCloseButtonRunsTheShutdown) {
    auto app = make_app();
    app->show();
    run_tunnel();
    QSignalSpy complete(app.get(), &App::shutdown_complete);
    app->close();
    // No instance is running, so closing must not ask for confirmation.
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(tunnel.actions(), tunnel_stopped);
    EXPECT_EQ(complete.count(), 1);
    EXPECT_FALSE(app->isVisible());
}

TEST_F(MainWindowTest, ExitFromTheTrayWithNoInstanceRunningAsksNothing) {
    auto app = make_app();
    app->show();
    run_tunnel();
    QSignalSpy complete(app.get(), &App::shutdown_complete);
    app->exit_from_tray();
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(tunnel.actions(), tunnel_stopped);
    EXPECT_EQ(complete.count(), 1);
}

TEST_F(MainWindowTest, ClosingAfterTheShutdownRunsNothingAgain) {
    auto app = make_app();
    run_tunnel();
    QSignalSpy complete(app.get(), &App::shutdown_complete);
    // The first call does the complete shutdown. The close() after it must neither emit the signal
    // again nor add a tunnel action.
    app->core().on_close(true);
    app->close();
    EXPECT_EQ(complete.count(), 1);
    EXPECT_EQ(tunnel.actions(), tunnel_stopped);
}

TEST_F(MainWindowTest, TrayModeIsOffWithoutANotificationArea) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "this display has a notification area; the tray test covers it";
    }
    auto app = make_app(true);
    app->show();
    // The window asked to start in the tray, but with no icon to bring it back it must stay
    // visible when the task runs.
    ASSERT_TRUE(scheduler.fire("hide_to_tray"));
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(app->tray_icon(), nullptr);

    scheduler.history.clear();
    app->showMinimized();
    // The change to the minimised state reaches the window as an event, and that event is what
    // schedules the hiding.
    QCoreApplication::processEvents();
    ASSERT_TRUE(scheduler.history.contains(QPair<int, QString>(100, "hide_to_tray")));
    // Runs the waiting hide tasks until none is left, so the checks below see the final state. The
    // loop would not end if the task scheduled itself again.
    while (scheduler.fire("hide_to_tray")) {
    }
    EXPECT_TRUE(app->isMinimized());
    // Qt counts a minimised window as visible, so both checks hold together as long as it was not
    // hidden.
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(app->tray_icon(), nullptr);
}

TEST_F(MainWindowTest, RestoringBringsBackANormalWindow) {
    auto app = make_app();
    app->showMinimized();
    // Minimised and then hidden is the state a window has in the tray, reached here without a
    // notification area. Restoring has to undo both, or the window would come back as a mere
    // taskbar entry.
    app->hide();
    app->restore_from_tray();
    EXPECT_TRUE(app->isVisible());
    EXPECT_FALSE(app->isMinimized());
}

}  // namespace
