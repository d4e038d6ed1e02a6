/*
 * Drives a real App window through its widgets and compares the table, the stored configuration
 * and what the fakes recorded. The base fixture owns a temporary folder and a fake platform, whose
 * UI, scheduler and URL opener the tests read back through references. A modal editor blocks the
 * click that opens it, so the code answering it is armed on a timer beforehand and runs inside the
 * dialog's event loop. Work posted by the publishing thread arrives later, so those tests wait on
 * a condition. The publishing fixture adds VPN settings and a local proxy API, and its tests must
 * build the App from its own layout member.
 */
#include "app/instance_subsystem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "app/ui/main_window.h"
#include "fakes/fake_proxy_api.h"
#include "instances/ui/instance_context_menu.h"
#include "instances/ui/instance_dialog.h"
#include "platform/app_error.h"
#include "settings/config_store.h"
#include "support/fake_platform.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"
#include "support/this_process.h"

namespace {

// The web root is the folder that the fixture's SetUp creates, so instances built here point at an
// existing directory. Name and port are the values that tell them apart.
Instance sample(const QString& name, int port) {
    Instance inst;
    inst.name = name;
    inst.webroot = QStringLiteral("instances/anwendung/www");
    inst.port = port;
    return inst;
}

// Once the instance editor runs modally, fill works on it and then "Speichern" is pressed, so the
// button's handler returns.
void on_next_editor(std::function<void(InstanceDialog&)> fill) {
    // A zero timer fires on the next pass of an event loop, and during a blocking click that is
    // the loop of the modal dialog. This must therefore be called before the click. If no editor
    // opens, the shot stays pending until some later loop runs it, and the assertion fails there.
    QTimer::singleShot(0, [fill = std::move(fill)] {
        auto* dialog = qobject_cast<InstanceDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no instance editor opened";
        // fill must leave the dialog open, because the save button is clicked right after it. A
        // script that cancels belongs in an EditorScript.
        fill(*dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>("save"), Qt::LeftButton);
    });
}

// Finds the field by its object name. findChild gives null for a name that no line edit has, and
// the result is dereferenced at once, so the name must match exactly.
void set_entry(InstanceDialog& dialog, const char* name, const QString& text) {
    dialog.findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
}

QString entry(InstanceDialog& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(QString::fromLatin1(name))->text();
}

// Answers the instance editors that applies() picks as they open, one step per editor and in turn, also
// when an editor opens from a posted result rather than from the click; each step ends its editor
// itself. The steps run while the object lives.
class EditorScript {
  public:
    explicit EditorScript(
        QList<std::function<void(InstanceDialog&)>> steps,
        std::function<bool(InstanceDialog&)> applies = [](InstanceDialog&) { return true; })
        : steps_(std::move(steps)) {
        // The lambda captures this and hangs on poll_ as the sender, so the connection ends with
        // the timer. poll_ is declared last and therefore destroyed first, before the steps and
        // last_ that the lambda uses.
        QObject::connect(&poll_, &QTimer::timeout, [this, applies = std::move(applies)] {
            auto* dialog = qobject_cast<InstanceDialog*>(QApplication::activeModalWidget());
            // The timer keeps ticking while an editor is open, so a dialog that already had its
            // step is passed over. An editor that applies() turns down uses up no step and is
            // looked at again on the next tick, because its fields may have changed by then.
            if (dialog == nullptr || dialog == last_.data() || steps_.isEmpty() || !applies(*dialog)) {
                return;
            }
            // The bookkeeping comes before the step, and takeFirst removes the step before it is
            // called. A step that ends its editor or runs events thus cannot be entered twice for
            // the same dialog.
            last_ = dialog;
            ++opened;
            steps_.takeFirst()(*dialog);
        });
        // The 10 ms ticks are also delivered by the nested loop of a modal dialog, which is how a
        // step gets to run while the opening call is still blocked.
        poll_.start(10);
    }

    // Counts the editors that were given a step. An editor refused by applies(), or one that opens
    // after the steps have run out, is not counted.
    int opened = 0;

  private:
    QList<std::function<void(InstanceDialog&)>> steps_;
    // A QPointer turns null when its dialog is destroyed, so a later editor that happens to get
    // the same address is not taken for the previous one.
    QPointer<InstanceDialog> last_;
    QTimer poll_;
};

void cancel(InstanceDialog& dialog) {
    QTest::mouseClick(dialog.findChild<QPushButton*>("cancel"), Qt::LeftButton);
}

class InstanceSubsystemTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir.path() + "/instances/anwendung/www")); }

    // An empty list writes no configuration, which leaves the folder as on a first start. Stored
    // instances are saved before the App is built, since the tests expect the rows to be there
    // straight after construction. The false means the window does not start in the tray.
    std::unique_ptr<App> make_app(const QList<Instance>& stored = {}) {
        if (!stored.isEmpty()) {
            save_config(dir.layout(), stored, DbSettings{});
        }
        return std::make_unique<App>(dir.layout(), false, platform.services());
    }

    static QTreeWidget* tree(App& app) { return app.widgets().tree; }

    // Gives the texts of a row in column order. topLevelItem returns null for an index out of
    // range, so a test has to be sure the row exists before it calls this.
    static QStringList row(App& app, int index) {
        QStringList texts;
        QTreeWidgetItem* item = tree(app)->topLevelItem(index);
        for (int column = 0; column < tree(app)->columnCount(); ++column) {
            texts.append(item->text(column));
        }
        return texts;
    }

    static void select(App& app, int index) { tree(app)->topLevelItem(index)->setSelected(true); }

    TempAppDir dir;
    FakePlatform platform;
    // The references below are bound to parts of platform, so platform has to be declared before
    // them: members are initialised in declaration order.
    RecordingUi& ui = platform.ui;
    ManualScheduler& scheduler = platform.scheduler;
    QStringList& opened = platform.url_opener.urls;
};

TEST_F(InstanceSubsystemTest, TableIsFilledFromServerIniWithIdsAndAlignments) {
    Instance shop = sample("Shop", 8081);
    shop.autostart = true;
    shop.host = "0.0.0.0";
    auto app = make_app({shop, sample("Blog", 8082)});

    ASSERT_EQ(tree(*app)->topLevelItemCount(), 2);
    EXPECT_EQ(row(*app, 0), (QStringList{"Shop", "0.0.0.0", "8081", "instances/anwendung/www", "", "Ja",
                                         "Gestoppt", "http://127.0.0.1:8081"}));
    EXPECT_EQ(row(*app, 1).at(0), QStringLiteral("Blog"));
    // The item data carries the position in the instance list as text, so the second instance has
    // "1".
    EXPECT_EQ(tree(*app)->topLevelItem(1)->data(0, Qt::UserRole).toString(), QStringLiteral("1"));
    for (int column = 0; column < tree(*app)->columnCount(); ++column) {
        EXPECT_EQ(tree(*app)->topLevelItem(0)->textAlignment(column),
                  tree(*app)->headerItem()->textAlignment(column));
    }
}

// Only a start without server.ini offers the sample web root, and not into the tray.
TEST_F(InstanceSubsystemTest, TheSampleIsOfferedOnTheFirstStartOnly) {
    const QPair<int, QString> offer{App::SAMPLE_OFFER_MS, QStringLiteral("offer_sample_instance")};
    {
        // The inner scope destroys the tray window before the next App is built on the same
        // folder.
        App in_tray(dir.layout(), true, platform.services());
        EXPECT_FALSE(scheduler.history.contains(offer));
    }
    auto first = make_app();
    EXPECT_TRUE(scheduler.history.contains(offer));
    // Answers the coming question with no, so the list must still be empty after the box.
    ui.answers = {false};
    ASSERT_TRUE(scheduler.fire(offer.second));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Erste Instanz"));
    EXPECT_TRUE(first->core().instances().isEmpty());
    first.reset();

    // The history still holds the offer made to the first window. Without clearing it the last
    // check would fail whatever the later window schedules.
    scheduler.history.clear();
    auto later = make_app({sample("A", 8081)});
    EXPECT_FALSE(scheduler.history.contains(offer));
}

TEST_F(InstanceSubsystemTest, RefreshKeepsTheSelectedIndex) {
    auto app = make_app({sample("A", 8081), sample("B", 8082)});
    select(*app, 1);
    // The selection is read afresh after the refresh and compared by stored index, so the check
    // does not depend on the old item objects surviving.
    app->core().instance_subsystem().table.refresh_table();
    ASSERT_EQ(tree(*app)->selectedItems().size(), 1);
    EXPECT_EQ(tree(*app)->selectedItems().first()->data(0, Qt::UserRole).toString(), QStringLiteral("1"));
}

// One window runs through the whole toolbar, and each step builds on the last: B is added as row
// 1, A in row 0 is opened, stopped, started, restarted and deleted, and B then moves up to row 0
// to be edited.
TEST_F(InstanceSubsystemTest, ToolbarButtonsRunTheirCommands) {
    auto app = make_app({sample("A", 8081)});
    app->show();
    on_next_editor([](InstanceDialog& editor) {
        set_entry(editor, "name", "B");
        set_entry(editor, "port", "8082");
    });
    // The click returns after the editor has closed and the instance is saved. No subdomain was
    // entered, so nothing is left to a thread and the results can be checked at once.
    app->widgets().add_instance->click();
    EXPECT_EQ(tree(*app)->topLevelItemCount(), 2);
    EXPECT_EQ(load_config(dir.layout()).instances.size(), 2);

    select(*app, 0);
    app->widgets().open_selected->click();
    EXPECT_EQ(opened, QStringList{"http://127.0.0.1:8081"});

    app->widgets().open_log->click();
    ASSERT_FALSE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.boxes.last().title, QStringLiteral("Log"));

    app->widgets().stop_selected->click();
    EXPECT_EQ(ui.status, QStringLiteral("A ist bereits gestoppt."));

    app->widgets().start_selected->click();
    EXPECT_EQ(ui.boxes.last().title, QStringLiteral("Caddy nicht gefunden"));

    app->widgets().restart_selected->click();
    // The restart is checked by its scheduled entry alone: a delay of 250 and the task name. The
    // test never fires the task, so no start follows.
    EXPECT_TRUE(scheduler.history.contains(qMakePair(250, QStringLiteral("restart_instance"))));

    ui.answers = {true};
    app->widgets().delete_instance->click();
    EXPECT_EQ(ui.boxes.last().title, QStringLiteral("Instanz löschen"));
    EXPECT_EQ(tree(*app)->topLevelItemCount(), 1);
    EXPECT_EQ(row(*app, 0).at(0), QStringLiteral("B"));

    // A was the selected row and is gone, so B has to be selected before it can be edited.
    select(*app, 0);
    on_next_editor([](InstanceDialog& editor) {
        EXPECT_EQ(editor.windowTitle(), QStringLiteral("Instanz bearbeiten"));
        EXPECT_EQ(editor.findChild<QLineEdit*>("name")->text(), QStringLiteral("B"));
        set_entry(editor, "name", "C");
    });
    app->widgets().edit_instance->click();
    EXPECT_EQ(row(*app, 0).at(0), QStringLiteral("C"));
    EXPECT_EQ(load_config(dir.layout()).instances.at(0).name, QStringLiteral("C"));
}

TEST_F(InstanceSubsystemTest, NewInstanceThroughTheEditorDialog) {
    auto app = make_app();
    app->show();
    QString title;
    // Captures by reference are fine here because the click below does not return before the
    // editor has closed, which keeps title and app alive for the lambda.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<InstanceDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        EXPECT_EQ(dialog->parentWidget(), app.get());
        dialog->findChild<QLineEdit*>("name")->setText("Anwendung");
        QTest::mouseClick(dialog->findChild<QPushButton*>("save"), Qt::LeftButton);
    });

    app->widgets().add_instance->click();

    EXPECT_EQ(title, QStringLiteral("Neue Instanz"));
    const QList<Instance> stored = load_config(dir.layout()).instances;
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, QStringLiteral("Anwendung"));
    // The test types a name and nothing else, yet a web root is stored. It is expected in the
    // platform's notation: backslashes on Windows, unchanged elsewhere.
    EXPECT_EQ(stored[0].webroot, QDir::toNativeSeparators("instances/anwendung/www"));
    EXPECT_EQ(row(*app, 0).at(0), QStringLiteral("Anwendung"));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gespeichert."));
}

// The holder may be gone by the start, so a taken port only warns; "Nein" brings the editor back with
// what was entered, "Ja" saves.
TEST_F(InstanceSubsystemTest, EditorWarnsOfATakenPortAndNoReturnsToTheEntries) {
    QTcpServer holder;
    // Port 0 lets the system choose a free port, and the open listener keeps it taken for the
    // length of the test. A fixed number could collide with something else on the machine.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const int port = holder.serverPort();
    auto app = make_app();
    app->show();
    ui.answers = {false, true};
    QStringList entries_again;
    int questions = 0;
    // The second editor opens after this question is answered, while the click is still blocked,
    // so its script has to be armed from inside the question. At the first question the counter is
    // 0 and the script is armed; at the second it is 1 and nothing is, because the answer yes
    // saves.
    ui.while_asking = [&] {
        if (questions++ == 0) {
            on_next_editor([&](InstanceDialog& editor) {
                // The fields are read and not changed. Pressing save again therefore brings the
                // same port back and leads to the second question.
                entries_again = {editor.findChild<QLineEdit*>("name")->text(),
                                 editor.findChild<QLineEdit*>("port")->text()};
            });
        }
    };
    on_next_editor([&](InstanceDialog& editor) {
        set_entry(editor, "name", "Shop");
        set_entry(editor, "port", QString::number(port));
    });

    app->widgets().add_instance->click();

    ASSERT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("question"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Port belegt"));
    EXPECT_EQ(ui.boxes[0].text, port_taken_by_this_process(port) +
                                    QStringLiteral("\n\nDie Instanz startet erst, wenn der Port frei ist.\n\n"
                                                   "Trotzdem speichern? „Nein“ öffnet den Editor wieder."));
    EXPECT_EQ(entries_again, (QStringList{"Shop", QString::number(port)}));
    const QList<Instance> stored = load_config(dir.layout()).instances;
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].port, port);
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gespeichert."));
}

TEST_F(InstanceSubsystemTest, OnlyALeftDoubleClickEditsTheSelectedInstance) {
    auto app = make_app({sample("A", 8081)});
    app->show();
    // Item views receive mouse events through their viewport, and visualItemRect is given in
    // viewport coordinates too.
    QWidget* viewport = tree(*app)->viewport();
    const QPoint on_row = tree(*app)->visualItemRect(tree(*app)->topLevelItem(0)).center();
    QString title;
    QString name;
    // An EditorScript also copes with an editor that opens after the click has returned, and it
    // can show that none opened, whereas on_next_editor would fail in that case.
    EditorScript editors({[&](InstanceDialog& editor) {
        title = editor.windowTitle();
        name = entry(editor, "name");
        cancel(editor);
    }});

    QTest::mouseDClick(viewport, Qt::RightButton, Qt::NoModifier, on_row);
    // 50 ms covers several of the 10 ms ticks, so an editor wrongly opened by the right button
    // would have been counted.
    QTest::qWait(50);
    EXPECT_EQ(editors.opened, 0);

    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, on_row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty(); }, 5000));
    EXPECT_EQ(title, QStringLiteral("Instanz bearbeiten"));
    EXPECT_EQ(name, QStringLiteral("A"));
    EXPECT_TRUE(opened.isEmpty());
}

// The context menu of a row lists its commands in the toolbar's order and runs them through their
// buttons: disabled with them, and "Adresse kopieren" puts the address on the clipboard.
TEST_F(InstanceSubsystemTest, ContextMenuRunsTheRowsCommands) {
    auto app = make_app({sample("A", 8081), sample("B", 8082)});
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    auto* menus = app->findChild<InstanceContextMenu*>();
    ASSERT_NE(menus, nullptr);
    // A point two pixels above the bottom edge lies below both rows, and there is no menu without
    // a row.
    EXPECT_EQ(menus->popup_at(QPoint(5, tree(*app)->viewport()->height() - 2)), nullptr);
    const QPoint on_b = tree(*app)->visualItemRect(tree(*app)->topLevelItem(1)).center();

    QMenu* menu = menus->popup_at(on_b);
    ASSERT_NE(menu, nullptr);
    // The test selected nothing itself, so B's address here shows that opening the menu selected
    // the row under the pointer.
    EXPECT_EQ(app->core().instance_subsystem().table.selected_address(),
              QStringLiteral("http://127.0.0.1:8082"));
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            texts.append(action->text());
        }
    }
    EXPECT_EQ(texts, (QStringList{"Starten", "Stoppen", "Neustarten", "Bearbeiten", "Löschen",
                                  "Im Browser öffnen", "Log öffnen", "Adresse kopieren"}));
    const auto action = [&](QMenu* in, const QString& text) {
        for (QAction* candidate : in->actions()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        // The cast gives both returns the type QAction*, which the deduced return type requires.
        // Callers use the result without a null check, so the text must be one of those compared
        // above.
        return static_cast<QAction*>(nullptr);
    };
    action(menu, "Im Browser öffnen")->trigger();
    EXPECT_EQ(opened, QStringList{"http://127.0.0.1:8082"});
    action(menu, "Stoppen")->trigger();
    EXPECT_EQ(ui.status, QStringLiteral("B ist bereits gestoppt."));
    action(menu, "Adresse kopieren")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:8082"));
    EXPECT_EQ(ui.status, QStringLiteral("Adresse kopiert: http://127.0.0.1:8082"));
    menu->close();

    // The button is disabled before the second menu is opened, and the menu must take over that
    // state for "Starten" while "Bearbeiten" stays usable.
    app->widgets().start_selected->setEnabled(false);
    QMenu* second = menus->popup_at(tree(*app)->visualItemRect(tree(*app)->topLevelItem(0)).center());
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(action(second, "Starten")->isEnabled());
    EXPECT_TRUE(action(second, "Bearbeiten")->isEnabled());
    EditorScript editors({[](InstanceDialog& editor) { cancel(editor); }});
    action(second, "Bearbeiten")->trigger();
    // No waiting is needed: the editor runs inside trigger(), so the step has been counted by the
    // time it returns.
    EXPECT_EQ(editors.opened, 1);
    second->close();
}

class FailingUrlOpener : public UrlOpener {
  public:
    void open_url(const QString&) override { throw AppError(QStringLiteral("Browser fehlt.")); }
};

TEST_F(InstanceSubsystemTest, ErrorEscapingACommandEndsOnlyThatCommand) {
    // make_app passes the platform's own URL opener, so the App is built by hand here. The failing
    // opener is declared before the window and thus outlives it.
    save_config(dir.layout(), {sample("A", 8081)}, DbSettings{});
    FailingUrlOpener browser;
    App window(dir.layout(), false, platform.services(browser));
    window.show();
    select(window, 0);

    EXPECT_NO_THROW(window.widgets().open_selected->click());
    // The context menu runs the same command through the button.
    QMenu* menu = window.findChild<InstanceContextMenu*>()->popup_at(
        tree(window)->visualItemRect(tree(window)->topLevelItem(0)).center());
    ASSERT_NE(menu, nullptr);
    EXPECT_NO_THROW(menu->actions().at(5)->trigger());
    menu->close();
    // Delivers what the commands may have posted, so an error thrown late would show up here as
    // well.
    EXPECT_NO_THROW(QCoreApplication::processEvents());

    // The window goes on: the next command runs as usual.
    window.widgets().stop_selected->click();
    EXPECT_EQ(ui.status, QStringLiteral("A ist bereits gestoppt."));
}

// A registered agent and a proxy API on 127.0.0.1 in place of the one inside the overlay.
class PublishingTest : public InstanceSubsystemTest {
  protected:
    void SetUp() override {
        InstanceSubsystemTest::SetUp();
        VpnSettings vpn;
        vpn.enabled = true;
        // The blanks around the id are deliberate input: the requests are later expected to carry
        // "agent-1" without them.
        vpn.agent_id = QStringLiteral(" agent-1 ");
        vpn.agent_token = QStringLiteral("token-1");
        save_vpn_settings(dir.layout(), vpn);
        save_config(dir.layout(), {sample("A", 8081)}, DbSettings{});
        layout.set_proxy_api_host(api.host());
        layout.set_proxy_api_port(api.port());
    }

    // "Neue Instanz" for "Shop" under the subdomain "shop"; returns once the publishing thread is back.
    void add_published_instance(App& app) {
        app.show();
        on_next_editor([](InstanceDialog& editor) {
            set_entry(editor, "name", "Shop");
            set_entry(editor, "port", "8082");
            set_entry(editor, "proxy_subdomain", "shop");
        });
        // The click returns while the registration is still under way. Its result needs the event
        // loop, which has not run since, so the status must still be the registering text.
        app.widgets().add_instance->click();
        const QString registering = QStringLiteral("Öffentliche URL wird registriert...");
        ASSERT_EQ(ui.status, registering);
        // Success shows up as a new status and failure as a box or a new status, so either ends
        // the wait. A failed assertion leaves this helper alone and does not stop the calling
        // test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.boxes.isEmpty() || ui.status != registering; }, 10000));
    }

    // A copy of the folder's layout whose proxy API host and port SetUp redirects to the fake. An
    // App built from dir.layout() would not see that change, although both name the same files.
    AppLayout layout = dir.layout();
    FakeProxyApi api;
    FakeTunnelService& tunnel = *platform.tunnel;
};

TEST_F(PublishingTest, TunnelDownStoresNothing) {
    const QByteArray stored = read_all(layout.CONFIG_FILE);
    App app(layout, false, platform.services());
    // After the box the editor comes back with what was entered.
    QStringList reopened;
    // The script polls from the start and would also meet the first editor. The filter passes over
    // that one, which does not carry the name "Shop" when it opens, and leaves the step for the
    // reopened editor.
    EditorScript editors(
        {[&](InstanceDialog& editor) {
            reopened = {editor.windowTitle(), entry(editor, "name"), entry(editor, "port"),
                        entry(editor, "proxy_subdomain")};
            cancel(editor);
        }},
        [](InstanceDialog& editor) { return entry(editor, "name") == QStringLiteral("Shop"); });
    add_published_instance(app);
    // The box that ends the wait in add_published_instance appears before the editor is back, so
    // the return of the entries needs a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened.isEmpty(); }, 5000));
    EXPECT_EQ(reopened, (QStringList{"Neue Instanz", "Shop", "8082", "shop"}));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Öffentliche URL"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("WireGuard-Dienst ist nicht verbunden.\n\nDetails: ") +
                                    QDir::toNativeSeparators(layout.PROXY_API_LOG));
    EXPECT_EQ(ui.status, QStringLiteral("Proxy-Registrierung fehlgeschlagen."));
    EXPECT_EQ(read_all(layout.CONFIG_FILE), stored);
    EXPECT_EQ(tree(app)->topLevelItemCount(), 1);
    // No request may have gone out, so the tunnel has to be looked at before the API is contacted.
    EXPECT_TRUE(api.requests().isEmpty());
}

TEST_F(PublishingTest, RegisteredAddressIsStored) {
    tunnel.running = true;
    // Both answers are in place before the window exists. The subdomain is first checked for
    // availability and then registered, and the order of the paths is compared below.
    api.answer(QStringLiteral("/api/agent/proxy/check"), {200, R"({"ok": true, "available": true})"});
    api.answer(QStringLiteral("/api/agent/proxy/register"),
               {200, R"({"ok": true, "url": "https://shop.p.example"})"});
    App app(layout, false, platform.services());
    add_published_instance(app);
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(api.paths(), (QStringList{"/api/agent/proxy/check", "/api/agent/proxy/register"}));
    for (const FakeProxyApi::Request& request : api.requests()) {
        EXPECT_EQ(request.body["agent_id"], "agent-1");
        EXPECT_EQ(request.token, QStringLiteral("token-1"));
    }
    const QList<Instance> instances = load_config(layout).instances;
    // A from SetUp stays at index 0 and the new instance is appended at index 1, in the file as in
    // the table.
    ASSERT_EQ(instances.size(), 2);
    EXPECT_EQ(instances[1].name, QStringLiteral("Shop"));
    EXPECT_EQ(instances[1].proxy_subdomain, QStringLiteral("shop"));
    EXPECT_EQ(instances[1].proxy_url, QStringLiteral("https://shop.p.example"));
    EXPECT_EQ(row(app, 1).at(4), QStringLiteral("https://shop.p.example"));
}

}  // namespace
