/*
 * Drives the log and mail window through its real widgets, found by object name, against files in
 * temporary folders. Most tests build the window directly from a list of sources and a mail
 * folder; the last one opens it from the main window's menu with a saved configuration. Picking a
 * log shows its text at once, while changes on disk arrive as the event loop runs, so those checks
 * wait with the QTRY macros for up to ten seconds.
 */
#include "logs/ui/log_viewer_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "app/ui/main_window.h"
#include "instances/safe_name.h"
#include "logs/log_tail.h"
#include "logs/ui/log_panel.h"
#include "logs/ui/mail_panel.h"
#include "settings/config_store.h"
#include "support/fake_platform.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"

namespace {

// Closes the file on return, so the window sees complete content. QFile does not create folders,
// so the parent folder must exist already.
void write_file(const QString& path, const QByteArray& bytes,
                QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QFile file(path);
    ASSERT_TRUE(file.open(mode)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList list_texts(const QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        texts.append(list->item(row)->text());
    }
    return texts;
}

class LogViewerTest : public ::testing::Test {
  protected:
    // Creates only the mail folder. The log files start out absent, and a test writes those it
    // needs.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(mail_dir)); }

    // The sources go in as a callback that reads the fixture's list anew on each call, so a test
    // can change the list while the window is open. The callback holds this, so the window must
    // not outlive the fixture.
    std::unique_ptr<LogViewerWindow> open_window() {
        auto window = std::make_unique<LogViewerWindow>(
            LogViewerSources{[this] { return sources; }, mail_dir}, nullptr);
        window->show();
        return window;
    }

    template <typename T>
    static T* child(LogViewerWindow& window, const char* name) {
        T* widget = window.findChild<T*>(QString::fromLatin1(name));
        // Reports the missing name but still returns null, so callers check the pointer before
        // using it.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Declared first because the paths below are built from it, and sources in turn from those
    // paths.
    QTemporaryDir dir;
    QString caddy_log = dir.filePath(QStringLiteral("caddy-local.log"));
    QString worker_log = dir.filePath(QStringLiteral("Shop-fcgi.log"));
    QString mail_dir = dir.filePath(QStringLiteral("mail"));
    QList<LogSource> sources = {{QStringLiteral("Shop – Worker"), worker_log},
                                {QStringLiteral("Caddy"), caddy_log}};
};

TEST_F(LogViewerTest, ThePickedLogIsShownAndFollowedAsItGrows) {
    write_file(worker_log, "worker started\n");
    write_file(caddy_log, "caddy line 1\n");
    auto window = open_window();
    auto* list = child<QListWidget>(*window, "log_list");
    auto* text = child<QPlainTextEdit>(*window, "log_text");
    ASSERT_TRUE(list && text);
    EXPECT_EQ(list_texts(list), (QStringList{"Shop – Worker", "Caddy"}));
    // The first log is chosen without a click, and its text is there as soon as the window is
    // shown.
    EXPECT_EQ(text->toPlainText(), QStringLiteral("worker started\n"));

    // Choosing a row loads the log directly, so the next check needs no wait.
    list->setCurrentRow(1);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("caddy line 1\n"));
    write_file(caddy_log, "caddy line 2\n", QIODevice::Append);
    QTRY_COMPARE_WITH_TIMEOUT(text->toPlainText(), QStringLiteral("caddy line 1\ncaddy line 2\n"), 10000);

    // A log that was emptied and written anew is shown from its start again.
    write_file(caddy_log, "fresh\n");
    // The new content is 6 bytes after 26, so the shrunken file has to replace the old text rather
    // than add to it.
    QTRY_COMPARE_WITH_TIMEOUT(text->toPlainText(), QStringLiteral("fresh\n"), 10000);
    // The worker log written meanwhile is read from where it is now when it is chosen again.
    write_file(worker_log, "second line\n", QIODevice::Append);
    list->setCurrentRow(0);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("worker started\nsecond line\n"));
}

TEST_F(LogViewerTest, ALargeLogShowsOnlyItsEndAndAMissingOneAppearsWhenWritten) {
    QByteArray big;
    for (int i = 0; i < 40000; ++i) {
        big += QByteArray("request ") + QByteArray::number(i).rightJustified(6, '0') + " served in 2 ms\n";
    }
    // 40000 lines of 30 bytes make 1200000 bytes. This guards the test itself: if the bound were
    // raised far enough, the file would no longer be cut and the checks below would mean nothing.
    ASSERT_GT(big.size(), 4 * LogTail::DEFAULT_BOUND);
    write_file(worker_log, big);
    auto window = open_window();
    auto* text = child<QPlainTextEdit>(*window, "log_text");
    auto* state = child<QLabel>(*window, "log_state");
    ASSERT_TRUE(text && state);
    const QString shown = text->toPlainText();
    EXPECT_LE(shown.size(), LogTail::DEFAULT_BOUND);
    // Only the partial line at the cut is dropped, which is less than 30 bytes, so the text stays
    // just under the bound. The lines are ASCII, so characters and bytes count the same.
    EXPECT_GT(shown.size(), LogTail::DEFAULT_BOUND - 100);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("request 039999 served in 2 ms\n")));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("request ")));
    EXPECT_TRUE(state->text().contains(QStringLiteral("die letzten 256 KiB"))) << state->text().toStdString();

    // Choosing a log that has no file yet clears the previous log's text and says so in the state
    // line. The row stays chosen, and the text appears once the file is written.
    child<QListWidget>(*window, "log_list")->setCurrentRow(1);
    EXPECT_TRUE(text->toPlainText().isEmpty());
    EXPECT_TRUE(state->text().contains(QStringLiteral("gibt es noch nicht")));
    write_file(caddy_log, "now there\n");
    QTRY_COMPARE_WITH_TIMEOUT(text->toPlainText(), QStringLiteral("now there\n"), 10000);
}

TEST_F(LogViewerTest, ALogThatAppearsInTheSourcesIsListedAndTheChosenOneStays) {
    write_file(caddy_log, "caddy\n");
    auto window = open_window();
    auto* list = child<QListWidget>(*window, "log_list");
    auto* text = child<QPlainTextEdit>(*window, "log_text");
    ASSERT_TRUE(list && text);
    list->setCurrentRow(1);
    const QString php_log = dir.filePath(QStringLiteral("Shop-php.log"));
    // The new entry goes between the two others and moves Caddy from row 1 to row 2. The choice
    // has to follow the log and not the row number, or the view would jump to the PHP errors. The
    // new log has no file, yet it is listed.
    sources.insert(1, {QStringLiteral("Shop – PHP-Fehler"), php_log});
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, 10000);
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("caddy\n"));
}

TEST_F(LogViewerTest, TheCaughtMailIsListedAndTheChosenOneShownAsText) {
    write_file(mail_dir + "/2026-12-21_101500_aaaa0001.eml",
               "To: kunde@example.test\nSubject: Bestellung\nFrom: shop@example.test\n\nDanke.\n");
    write_file(mail_dir + "/2026-12-21_111500_aaaa0002.eml",
               "To: admin@example.test\nSubject: =?UTF-8?Q?Pr=C3=BCfung?=\nContent-Type: text/html\n\n"
               "<h1>Bericht</h1>\n");
    auto window = open_window();
    // The mail tab is not the one in front at first, so it is brought up before its list is
    // checked.
    window->tabs().setCurrentWidget(&window->mail());
    auto* list = child<QTreeWidget>(*window, "mail_list");
    auto* text = child<QPlainTextEdit>(*window, "mail_text");
    ASSERT_TRUE(list && text);
    QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 2, 10000);
    // Columns are time, sender, recipient and subject. The time is read from the file name,
    // 2026-12-21_111500, and written in German order. This mail has no From header, so the sender
    // is checked on the older one.
    QTreeWidgetItem* newest = list->topLevelItem(0);
    EXPECT_EQ(newest->text(0), QStringLiteral("21.12.2026 11:15:00"));
    EXPECT_EQ(newest->text(2), QStringLiteral("admin@example.test"));
    EXPECT_EQ(newest->text(3), QStringLiteral("Prüfung"));
    EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("shop@example.test"));
    EXPECT_EQ(child<QLabel>(*window, "mail_state")->text(),
              QStringLiteral("2 abgefangene Mails in %1").arg(QDir::toNativeSeparators(mail_dir)));

    list->setCurrentItem(newest);
    // The headers appear with the subject decoded, then a blank line and the body. The tags of the
    // HTML mail must show up as characters, which proves that the markup is not rendered.
    EXPECT_EQ(text->toPlainText(), QStringLiteral("To: admin@example.test\nSubject: Prüfung\n"
                                                  "Content-Type: text/html\n\n<h1>Bericht</h1>\n"));

    // A mail caught while the window is open joins the list; the chosen one stays chosen.
    write_file(mail_dir + "/2026-12-21_121500_aaaa0003.eml", "To: neu@example.test\nSubject: Neu\n\nneu\n");
    // The new mail is put on top and pushes the chosen one from row 0 to row 1, so a selection
    // kept by row would now point to "Neu".
    QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 3, 10000);
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("Neu"));
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(3), QStringLiteral("Prüfung"));
}

TEST_F(LogViewerTest, AnEmptyMailFolderSaysWhereMailWillAppear) {
    auto window = open_window();
    window->tabs().setCurrentWidget(&window->mail());
    auto* state = child<QLabel>(*window, "mail_state");
    ASSERT_NE(state, nullptr);
    // The folder exists but is empty. The hint also names the folder, in the platform's own path
    // style.
    QTRY_VERIFY_WITH_TIMEOUT(state->text().contains(QStringLiteral("Noch keine abgefangene Mail")), 10000);
    EXPECT_TRUE(state->text().contains(QDir::toNativeSeparators(mail_dir)));
}

TEST(LogViewerFromTheWindowTest, TheMenuEntryOpensOneWindowWithEveryLogAndTheSelectedInstancesChosen) {
    TempAppDir dir;
    FakePlatform platform;
    Instance shop;
    shop.name = QStringLiteral("Mein Shop");
    shop.webroot = QStringLiteral("www");
    // Copied from shop, so both share the webroot and differ in name and port.
    Instance blog = shop;
    blog.name = QStringLiteral("Blog");
    blog.port = 8081;
    // Saved before App is built, since App gets just the layout and has to load its instances from
    // there.
    save_config(dir.layout(), {shop, blog}, DbSettings{});
    // write_file cannot create this folder, so it has to exist before the logs are written.
    ASSERT_TRUE(QDir().mkpath(dir.layout().LOG_DIR));
    write_file(dir.layout().LOG_DIR + "/Blog-php.log", "PHP Warning: x\n");
    write_file(instance_log_path(dir.layout(), blog.name), "blog worker\n");
    write_file(instance_access_log_path(dir.layout(), shop.name), "GET /\n");
    App app(dir.layout(), false, platform.services());
    // Row 1 is Blog, the second saved instance. Selecting it before the trigger decides which log
    // the window opens with.
    app.widgets().tree->topLevelItem(1)->setSelected(true);

    QAction* show_logs = app.widgets().show_logs;
    const QList<QAction*> menus = app.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&Ansicht"));
    EXPECT_EQ(menus[0]->menu()->actions(), QList<QAction*>{show_logs});
    EXPECT_EQ(show_logs->text(), QStringLiteral("&Logs und Mails..."));
    show_logs->trigger();
    auto* window = app.findChild<LogViewerWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    auto* list = window->findChild<QListWidget*>(QStringLiteral("log_list"));
    // Worker logs are listed for both instances, though only Blog's has been written. Access and
    // PHP error logs show up where their file exists: the first for Mein Shop, the second for
    // Blog. The four shared logs follow at the end, without files.
    EXPECT_EQ(list_texts(list),
              (QStringList{"Mein Shop – Worker", "Mein Shop – Zugriffe", "Blog – Worker", "Blog – PHP-Fehler",
                           "Caddy", "MariaDB", "phpMyAdmin", "Proxy-API"}));
    EXPECT_EQ(list->item(2)->toolTip(), QDir::toNativeSeparators(instance_log_path(dir.layout(), "Blog")));
    EXPECT_EQ(list->item(7)->toolTip(), QDir::toNativeSeparators(dir.layout().PROXY_API_LOG));
    // Row 2 is Blog's first log. Without the selection in the main window the list would have no
    // reason to start below row 0.
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(window->findChild<QPlainTextEdit*>(QStringLiteral("log_text"))->toPlainText(),
              QStringLiteral("blog worker\n"));

    // Closing hides the window but does not delete it, so the pointer stays valid, and the second
    // trigger must show the same window again instead of building another.
    window->close();
    show_logs->trigger();
    EXPECT_EQ(app.findChildren<LogViewerWindow*>().size(), 1);
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
