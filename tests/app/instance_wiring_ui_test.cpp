/*
 * Checks that the widgets and lifecycle hooks of an App reach the instance commands. The fixture
 * hands the window a recording UI and a manual scheduler by pointer and swaps the URL opener after
 * construction, so results are read from recorded boxes, status texts, scheduled tasks and opened
 * addresses. Tests replace edit_record where the editor itself does not matter, which lets a click
 * run straight through without a modal dialog. The supervision and lifecycle tests call the hooks
 * in place of the buttons.
 */
#include "app/instance_wiring_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/main_window.h"
#include "instances/instance_dialog.h"
#include "platform/app_error.h"
#include "settings/config_store.h"
#include "support/manual_scheduler.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"

namespace {

// Keeps a reference to the caller's list, so the list must outlive the opener. In the fixture it
// does: the App that owns the opener is local to a test, while the list is a fixture member.
class RecordingUrlOpener : public UrlOpener {
  public:
    explicit RecordingUrlOpener(QStringList& urls) : urls_(urls) {}
    void open_url(const QString& url) override { urls_.append(url); }

  private:
    QStringList& urls_;
};

Instance sample(const QString& name, int port) {
    Instance inst;
    inst.name = name;
    inst.webroot = QStringLiteral("instances/anwendung/www");
    inst.port = port;
    return inst;
}

class InstanceWiringTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir.path() + "/instances/anwendung/www")); }

    // Without stored instances no configuration is written. The URL opener is replaced before the
    // App is handed out, so a test's click adds to opened and starts no browser.
    std::unique_ptr<App> make_app(const QList<Instance>& stored = {}) {
        if (!stored.isEmpty()) {
            save_config(dir.layout(), stored, DbSettings{});
        }
        auto app = std::make_unique<App>(dir.layout(), false, &ui, &scheduler);
        app->instance_subsystem().url_opener = std::make_unique<RecordingUrlOpener>(opened);
        return app;
    }

    static QTreeWidget* tree(App& app) { return app.widgets().tree; }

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
    RecordingUi ui;
    ManualScheduler scheduler;
    QStringList opened;
};

TEST_F(InstanceWiringTest, TableIsFilledFromServerIniWithIdsAndAlignments) {
    Instance shop = sample("Shop", 8081);
    shop.autostart = true;
    shop.host = "0.0.0.0";
    auto app = make_app({shop, sample("Blog", 8082)});

    ASSERT_EQ(tree(*app)->topLevelItemCount(), 2);
    // Seven columns: the fifth text is empty as there is no public address, and the last one is
    // the state.
    EXPECT_EQ(row(*app, 0),
              (QStringList{"Shop", "0.0.0.0", "8081", "instances/anwendung/www", "", "Ja", "Gestoppt"}));
    EXPECT_EQ(row(*app, 1).at(0), QStringLiteral("Blog"));
    EXPECT_EQ(tree(*app)->topLevelItem(1)->data(0, Qt::UserRole).toString(), QStringLiteral("1"));
    for (int column = 0; column < tree(*app)->columnCount(); ++column) {
        EXPECT_EQ(tree(*app)->topLevelItem(0)->textAlignment(column),
                  tree(*app)->headerItem()->textAlignment(column));
    }
}

TEST_F(InstanceWiringTest, RefreshKeepsTheSelectedIndex) {
    auto app = make_app({sample("A", 8081), sample("B", 8082)});
    select(*app, 1);
    // Goes through the hook that other parts would call, and then looks the selected item up again
    // by its stored index.
    app->hooks().refresh_table();
    ASSERT_EQ(tree(*app)->selectedItems().size(), 1);
    EXPECT_EQ(tree(*app)->selectedItems().first()->data(0, Qt::UserRole).toString(), QStringLiteral("1"));
}

TEST_F(InstanceWiringTest, ToolbarButtonsRunTheirCommands) {
    auto app = make_app({sample("A", 8081)});
    InstanceSubsystem& s = app->instance_subsystem();
    // Stands in for the editor and returns a finished record whatever it is asked for. It stays in
    // place until the edit step below installs another one.
    s.edit_record = [](const QString&, const std::optional<Instance>&) { return sample("B", 8082); };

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
    EXPECT_TRUE(scheduler.history.contains(qMakePair(250, QStringLiteral("restart_instance"))));

    ui.answers = {true};
    app->widgets().delete_instance->click();
    EXPECT_EQ(ui.boxes.last().title, QStringLiteral("Instanz löschen"));
    EXPECT_EQ(tree(*app)->topLevelItemCount(), 1);
    EXPECT_EQ(row(*app, 0).at(0), QStringLiteral("B"));

    select(*app, 0);
    // Editing must pass the current record. It is dereferenced without a check, so an empty one
    // would be an error in the caller; adding is the case that has no record to hand over.
    s.edit_record = [](const QString& title, const std::optional<Instance>& record) {
        EXPECT_EQ(title, QStringLiteral("Instanz bearbeiten"));
        Instance changed = *record;
        changed.name = "C";
        return std::optional<Instance>(changed);
    };
    app->widgets().edit_instance->click();
    EXPECT_EQ(row(*app, 0).at(0), QStringLiteral("C"));
    EXPECT_EQ(load_config(dir.layout()).instances.at(0).name, QStringLiteral("C"));
}

// edit_record is left as the App set it up, so this click opens the real dialog. The timer is
// armed first because the click blocks until the dialog has closed.
TEST_F(InstanceWiringTest, NewInstanceThroughTheEditorDialog) {
    auto app = make_app();
    app->show();
    QString title;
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
    EXPECT_EQ(stored[0].webroot, QDir::toNativeSeparators("instances/anwendung/www"));
    EXPECT_EQ(row(*app, 0).at(0), QStringLiteral("Anwendung"));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gespeichert."));
}

TEST_F(InstanceWiringTest, OnlyALeftDoubleClickOpensTheSelectedInstance) {
    auto app = make_app({sample("A", 8081)});
    app->show();
    QWidget* viewport = tree(*app)->viewport();
    const QPoint on_row = tree(*app)->visualItemRect(tree(*app)->topLevelItem(0)).center();

    QTest::mouseDClick(viewport, Qt::RightButton, Qt::NoModifier, on_row);
    // Lets anything queued by the double click run before the list is checked. Without it an
    // address opened late would be missed and the empty list would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.isEmpty());

    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, on_row);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, QStringList{"http://127.0.0.1:8081"});
}

class FailingUrlOpener : public UrlOpener {
  public:
    void open_url(const QString&) override { throw AppError(QStringLiteral("Browser fehlt.")); }
};

// Two failing dependencies cover three ways in: the add button fails in the editor, while the open
// button and the double click fail in the URL opener. The error has to be caught before it leaves
// the handler, since Qt does not support exceptions passing through its event delivery.
TEST_F(InstanceWiringTest, ErrorEscapingACommandEndsOnlyThatCommand) {
    auto app = make_app({sample("A", 8081)});
    app->show();
    InstanceSubsystem& s = app->instance_subsystem();
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    s.edit_record = [](const QString&, const std::optional<Instance>&) -> std::optional<Instance> {
        throw AppError(QStringLiteral("Editor fehlt."));
    };
    s.url_opener = std::make_unique<FailingUrlOpener>();
    select(*app, 0);

    EXPECT_NO_THROW(app->widgets().add_instance->click());
    EXPECT_NO_THROW(app->widgets().open_selected->click());
    const QPoint on_row = tree(*app)->visualItemRect(tree(*app)->topLevelItem(0)).center();
    QTest::mouseDClick(tree(*app)->viewport(), Qt::LeftButton, Qt::NoModifier, on_row);
    EXPECT_NO_THROW(QCoreApplication::processEvents());

    // The window goes on: the next command runs as usual.
    app->widgets().stop_selected->click();
    EXPECT_EQ(ui.status, QStringLiteral("A ist bereits gestoppt."));
}

TEST_F(InstanceWiringTest, SupervisionLooksAtTheDatabaseServicesFirstAndReArms) {
    auto app = make_app();
    QStringList steps;
    // Replacing both polls with recorders shows their order and keeps the test away from real
    // database processes.
    app->hooks().poll_phpmyadmin = [&] { steps.append("phpmyadmin"); };
    app->hooks().poll_database = [&] { steps.append("database"); };
    // Construction has already scheduled tasks. Clearing them lets the final check demand exactly
    // one entry, the poll scheduling itself again with a delay of 2000.
    scheduler.history.clear();

    ASSERT_TRUE(scheduler.fire("poll_processes"));

    EXPECT_EQ(steps, (QStringList{"phpmyadmin", "database"}));
    EXPECT_EQ(scheduler.history, (QList<QPair<int, QString>>{{2000, "poll_processes"}}));
}

#ifndef Q_OS_WIN
TEST_F(InstanceWiringTest, LifecycleHooksReachTheInstances) {
    // A php-cgi that only waits: the pool runs without serving anything.
    ASSERT_TRUE(QDir().mkpath(dir.layout().PHP_DIR));
    QFile php_cgi(dir.layout().PHP_CGI_EXE);
    ASSERT_TRUE(php_cgi.open(QIODevice::WriteOnly));
    // exec replaces the shell, so the process the pool started is the sleep itself and stopping it
    // leaves no child behind. The 60 seconds also bound how long a forgotten one could live.
    php_cgi.write("#!/bin/sh\nexec sleep 60\n");
    php_cgi.close();
    php_cgi.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    auto app = make_app({sample("A", 8081), sample("B", 8082)});
    const LifecycleHooks& hooks = app->hooks();
    InstanceSubsystem& s = app->instance_subsystem();

    // The rows are removed behind the App's back, so finding two again proves that the hook
    // refilled the table.
    tree(*app)->clear();
    hooks.refresh_table();
    EXPECT_EQ(tree(*app)->topLevelItemCount(), 2);

    hooks.start_instance(1);
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Caddy nicht gefunden"));

    EXPECT_TRUE(hooks.running_instances().isEmpty());
    EXPECT_TRUE(hooks.started_instances().isEmpty());
    // Starts the workers for index 1 directly, since start_instance above ended at the missing
    // Caddy and left nothing running. From here on B counts as both running and started.
    s.pool._start_php_cgi_workers(1, app->instances()[1]);
    EXPECT_EQ(hooks.running_instances(), QList<int>{1});
    EXPECT_EQ(hooks.started_instances(), QList<int>{1});
    // With a pool there, Caddy has to run, and it is missing.
    try {
        // The call has to throw. If it returns, the next line records a failure, and the catch
        // compares the message with the one for this folder.
        hooks.reload_or_stop_local_caddy();
        ADD_FAILURE() << "Caddy was not asked for";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), caddy_not_found_message(dir.layout()));
    }

    // A has no workers, so stopping it merely reports that. B has some and is really stopped,
    // which empties both lists.
    hooks.stop_instance(0);
    EXPECT_EQ(ui.status, QStringLiteral("A ist bereits gestoppt."));
    hooks.stop_instance(1);
    EXPECT_EQ(ui.status, QStringLiteral("B wurde gestoppt."));
    EXPECT_TRUE(hooks.running_instances().isEmpty());
    EXPECT_TRUE(hooks.started_instances().isEmpty());
    // The same call that threw before now passes: with no pool left there is nothing Caddy would
    // have to serve.
    EXPECT_NO_THROW(hooks.reload_or_stop_local_caddy());
}
#endif

}  // namespace
