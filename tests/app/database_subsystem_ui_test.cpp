#include <gtest/gtest.h>

#include <ostream>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "app/database_subsystem.h"
#include "app/ui/main_window.h"
#include "settings/config_store.h"
#include "support/fake_mariadbd.h"
#include "support/fake_platform.h"
#include "support/process_probe.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"

namespace {

// Answers every message box that a dialog opens while it lives, and remembers title and text.
class DialogBoxAnswerer {
  public:
    // Polls every 10 ms: a modal message box blocks the code that opened it, but its own event
    // loop keeps delivering timers, so the box can be closed from here.
    DialogBoxAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The cast gives null while the dialog under test is the active modal widget, so that
            // dialog stays untouched and only message boxes are answered.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Title and text are read before done() ends the box, because the code that opened
                // it may destroy it afterwards.
                seen.append(box->windowTitle() + QStringLiteral(": ") + box->text());
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(10);
    }
    // Entries have the form "title: text", in the order in which the boxes were answered.
    QStringList seen;

  private:
    // Declared after seen and therefore destroyed first: no timeout can reach the captured this
    // once seen is gone.
    QTimer timer_;
};

// Once the dialog that a button opens runs modally, act works on it; a dialog still open afterwards is
// cancelled, so the button's handler returns.
void on_next_dialog(std::function<void(QDialog&)> act) {
    // Call this before the click that opens the dialog. The zero timer fires only when an event
    // loop turns, and the first one to turn is the dialog's own, inside the click. The closure
    // owns act because this function has returned by then. Callers may capture locals by
    // reference, since the click blocks until the dialog is closed.
    QTimer::singleShot(0, [act = std::move(act)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A fatal assertion in here leaves only the callback; the test body goes on after the
        // click.
        ASSERT_NE(dialog, nullptr) << "no modal dialog opened";
        act(*dialog);
        // Pressing a button such as "Speichern" may have closed the dialog already. One that is
        // still open would keep its event loop, and with it the test, waiting for input.
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
}

void set_entry(QDialog& dialog, const char* name, const QString& text) {
    auto* entry = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
    // Returns from this helper only, so a caller carries on with its next step even when the entry
    // was not found.
    ASSERT_NE(entry, nullptr) << name;
    entry->setText(text);
}

// Finds the button by its exact visible text. The click runs the button's handler before it
// returns, including any message box the handler opens, so the dialog's state can be checked right
// after this call.
void press(QDialog& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    // Not fatal: the callback goes on, and on_next_dialog then cancels the dialog that was left
    // open.
    ADD_FAILURE() << "no button " << text.toStdString();
}

// The expected messages show paths with the platform's separators, for example backslashes on
// Windows.
QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Takes the name from the layout, so the expected texts need no fixed program name per platform.
QString program_file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

// A file where the server program is expected: enough for the panel, never started by these tests.
void place_server_program(const AppLayout& layout) {
    // mkpath also succeeds when the folder exists already.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(layout.MARIADBD_EXE).absolutePath()));
    QFile file(layout.MARIADBD_EXE);
    // Opening for writing is enough to create the file; it stays empty and is closed when the
    // function returns.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// The App works with services that belong to platform, so it has to be destroyed before the
// fixture. Tests hold it as a local variable, or as a member of a derived fixture, which goes
// before the members of this base.
class DatabaseSubsystemTest : public ::testing::Test {
  protected:
    std::unique_ptr<App> make_app(const DbSettings& db = DbSettings(),
                                  const QList<Instance>& instances = {}) {
        // Saved first, because the App takes its settings and instances from the configuration on
        // disk when it is built.
        save_config(dir.layout(), instances, db);
        return std::make_unique<App>(dir.layout(), false, platform.services());
    }

    QString missing_server_panel() const {
        return QStringLiteral("Gestoppt \u2013 %1 fehlt").arg(program_file_name(dir.layout().MARIADBD_EXE));
    }

    TempAppDir dir;
    FakePlatform platform;
    // A reference into platform, which is declared above it and so is constructed earlier. Keep
    // that order.
    RecordingUi& ui = platform.ui;
    ManualScheduler& scheduler = platform.scheduler;
};

struct PanelCase {
    const char* label;
    bool database_enabled;
    bool server_program_present;
    const char* expected;  // "" stands for the text of a missing server program
};

// Failure messages name the case.
void PrintTo(const PanelCase& c, std::ostream* out) {
    *out << c.label;
}

class DatabasePanelTest : public DatabaseSubsystemTest, public ::testing::WithParamInterface<PanelCase> {};

// Neither a click nor a timer is involved: building the App must already have filled the panel.
TEST_P(DatabasePanelTest, FilledWhenTheWindowIsBuilt) {
    const PanelCase& c = GetParam();
    // The file has to be there before the App is built, since the panel is not refreshed again in
    // this test.
    if (c.server_program_present) {
        place_server_program(dir.layout());
    }
    DbSettings db;
    db.database_enabled = c.database_enabled;
    // Differs from the default 3306, so "Port 3399" in the stopped case proves that the saved port
    // is shown.
    db.database_port = 3399;
    auto app = make_app(db);
    // The text for an absent program depends on the layout of the temporary folder, which the
    // static case table cannot know, so it is put together here.
    const QString expected = *c.expected ? QString::fromUtf8(c.expected) : missing_server_panel();
    EXPECT_EQ(ui.db_status, expected);
    EXPECT_TRUE(ui.boxes.isEmpty());
}

// The disabled case has the server program in place, so its text can come from the setting alone.
INSTANTIATE_TEST_SUITE_P(States, DatabasePanelTest,
                         ::testing::Values(PanelCase{"server_program_missing", true, false, ""},
                                           PanelCase{"stopped", true, true, "Gestoppt – Port 3399"},
                                           PanelCase{"disabled", false, true, "Deaktiviert"}),
                         [](const auto& info) { return std::string(info.param.label); });

// One button, the settings it is clicked under and the one box expected from it.
struct ButtonCase {
    const char* label;
    // A pointer to member, because the cases are listed before any window exists; the test applies
    // it to the widgets of its own App.
    QPushButton* AppWidgets::*button;
    bool database_enabled;
    bool phpmyadmin_enabled;
    const char* kind;
    const char* title;
    // A function of the layout, since the paths named in the text are known only once the fixture
    // has its temporary folder.
    std::function<QString(const AppLayout&)> text;
};

// Failure messages name the case.
void PrintTo(const ButtonCase& c, std::ostream* out) {
    *out << c.label;
}

class PanelButtonTest : public DatabaseSubsystemTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(PanelButtonTest, ReachesItsOperation) {
    const ButtonCase& c = GetParam();
    DbSettings db;
    db.database_enabled = c.database_enabled;
    db.phpmyadmin_enabled = c.phpmyadmin_enabled;
    auto app = make_app(db);
    // Set beforehand so that the last check can show that a refused operation leaves the status
    // line alone.
    ui.status = QStringLiteral("Bereit");

    (app->widgets().*c.button)->click();
    // Fatal, because the checks below index the first box.
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QLatin1String(c.kind));
    EXPECT_EQ(ui.boxes[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(ui.boxes[0].text, c.text(dir.layout()));
    EXPECT_EQ(ui.status, QStringLiteral("Bereit"));
}

// No test here places a server program or PHP, so the disabled cases also settle which check comes
// first: the user reads that the service is switched off, not that a program is absent.
INSTANTIATE_TEST_SUITE_P(
    Buttons, PanelButtonTest,
    ::testing::Values(
        ButtonCase{"start_without_server_program", &AppWidgets::start_database, true, true, "error",
                   "MariaDB nicht gefunden",
                   [](const AppLayout& layout) {
                       // Both values go into one arg() call, so a "%" sequence inside the path is
                       // not taken for a placeholder.
                       return QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2")
                           .arg(program_file_name(layout.MARIADBD_EXE), native(layout.MARIADBD_EXE));
                   }},
        ButtonCase{
            "start_while_disabled", &AppWidgets::start_database, false, true, "info", "MariaDB",
            [](const AppLayout&) { return QStringLiteral("MariaDB ist in der Konfiguration deaktiviert."); }},
        ButtonCase{"phpmyadmin_disabled", &AppWidgets::open_phpmyadmin, true, false, "info", "phpMyAdmin",
                   [](const AppLayout&) { return QStringLiteral("phpMyAdmin ist deaktiviert."); }},
        ButtonCase{"phpmyadmin_without_php", &AppWidgets::open_phpmyadmin, true, true, "error", "PHP fehlt",
                   [](const AppLayout& layout) {
                       return QStringLiteral("%1 fehlt:\n%2")
                           .arg(program_file_name(layout.PHP_EXE), native(layout.PHP_EXE));
                   }},
        ButtonCase{"phpmyadmin_start_disabled", &AppWidgets::start_phpmyadmin, true, false, "info",
                   "phpMyAdmin",
                   [](const AppLayout&) { return QStringLiteral("phpMyAdmin ist deaktiviert."); }},
        ButtonCase{"phpmyadmin_start_without_php", &AppWidgets::start_phpmyadmin, true, true, "error",
                   "PHP fehlt",
                   [](const AppLayout& layout) {
                       return QStringLiteral("%1 fehlt:\n%2")
                           .arg(program_file_name(layout.PHP_EXE), native(layout.PHP_EXE));
                   }}),
    [](const auto& info) { return std::string(info.param.label); });

// Follows one row through three states in the same window: stopped under the default settings,
// failed start because PHP is absent, and disabled after the settings dialog was saved.
TEST_F(DatabaseSubsystemTest, PhpMyAdminRowFollowsTheServiceAndTheSettings) {
    auto app = make_app();
    const AppWidgets& w = app->widgets();
    EXPECT_EQ(w.phpmyadmin_status_label->text(), QStringLiteral("phpMyAdmin: gestoppt \u2013 Port 8090"));
    EXPECT_FALSE(w.stop_phpmyadmin->isEnabled());
    // isHidden() tells whether the label itself was hidden. isVisible() would be false for each
    // widget here, as the window is not shown.
    EXPECT_TRUE(w.db_root_hint_label->isHidden());

    // The failure is told twice, in one box and in the row.
    w.start_phpmyadmin->click();
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(w.phpmyadmin_status_label->text(),
              QStringLiteral("phpMyAdmin: Start fehlgeschlagen \u2013 %1 fehlt: %2")
                  .arg(program_file_name(dir.layout().PHP_EXE), native(dir.layout().PHP_EXE)));

    // Queued before the click on configure_database, which returns only when the dialog has
    // closed.
    on_next_dialog([](QDialog& dialog) {
        set_entry(dialog, "phpmyadmin_port", QStringLiteral("8123"));
        dialog.findChild<QCheckBox*>(QStringLiteral("phpmyadmin_enabled"))->setChecked(false);
        press(dialog, QStringLiteral("Speichern"));
    });
    w.configure_database->click();
    // The new setting replaces the text of the failed start, so the row does not stay on an
    // outdated error.
    EXPECT_EQ(w.phpmyadmin_status_label->text(), QStringLiteral("phpMyAdmin: deaktiviert"));
}

TEST_F(DatabaseSubsystemTest, StartWithoutServerProgramRefreshesThePanel) {
    auto app = make_app();
    // Emptied because building the App has already written the same text; without this the check
    // below would pass even if the click did nothing.
    ui.db_status.clear();
    app->widgets().start_database->click();
    EXPECT_EQ(ui.db_status, missing_server_panel());
}

// Stopping is harmless when no server runs: the panel is written anew, while the status line keeps
// its text and no box appears.
TEST_F(DatabaseSubsystemTest, StopWithNothingRunningChangesOnlyThePanel) {
    auto app = make_app();
    ui.db_status.clear();
    ui.status = QStringLiteral("Bereit");
    app->widgets().stop_database->click();
    EXPECT_EQ(ui.db_status, missing_server_panel());
    EXPECT_EQ(ui.status, QStringLiteral("Bereit"));
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(DatabaseSubsystemTest, ConfigureSavesEverySettingAndRefreshesThePanel) {
    place_server_program(dir.layout());
    // An instance is stored too, because saving the database settings rewrites the configuration
    // and must not lose the list.
    Instance shop;
    shop.name = QStringLiteral("shop");
    shop.webroot = QStringLiteral("www/shop");
    auto app = make_app(DbSettings(), {shop});

    QString title;
    on_next_dialog([&](QDialog& dialog) {
        title = dialog.windowTitle();
        // The blanks around the number are part of the test: the port must be read as 3407 all the
        // same.
        set_entry(dialog, "database_port", QStringLiteral(" 3407 "));
        press(dialog, QStringLiteral("Speichern"));
        // Checked inside the callback, since on_next_dialog would afterwards close a dialog that
        // saving had left open.
        EXPECT_FALSE(dialog.isVisible());
    });
    app->widgets().configure_database->click();

    EXPECT_EQ(title, QStringLiteral("MariaDB konfigurieren"));
    EXPECT_EQ(app->core().db_settings().database_port, 3407);
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt – Port 3407"));
    // Read back from disk, so that the running program and the file are compared with each other.
    const ServerConfig saved = load_config(dir.layout());
    EXPECT_EQ(saved.db_settings, app->core().db_settings());
    // The instances are saved with the database settings, unchanged.
    EXPECT_EQ(saved.instances, app->core().instances());
    // Without this, the comparison above would also hold for two empty lists.
    ASSERT_EQ(saved.instances.size(), 1);
    EXPECT_TRUE(ui.boxes.isEmpty());
}

// Changes the port before cancelling, so a dialog that wrote entries through at once would be
// noticed.
TEST_F(DatabaseSubsystemTest, ConfigureCancelledKeepsTheSettings) {
    auto app = make_app();
    on_next_dialog([](QDialog& dialog) {
        set_entry(dialog, "database_port", QStringLiteral("3407"));
        press(dialog, QStringLiteral("Abbrechen"));
    });
    app->widgets().configure_database->click();
    // 3306 is the default the App was started with; neither the settings in memory nor the file
    // may have taken 3407.
    EXPECT_EQ(app->core().db_settings().database_port, 3306);
    EXPECT_EQ(load_config(dir.layout()).db_settings.database_port, 3306);
}

// action is the text of the dialog's button to press, failure_title the title of the box that the
// dialog shows when the run fails.
struct ProvisioningCase {
    const char* label;
    QPushButton* AppWidgets::*button;
    const char* dialog_title;
    const char* action;
    const char* failure_title;
};

// Failure messages name the case.
void PrintTo(const ProvisioningCase& c, std::ostream* out) {
    *out << c.label;
}

class ProvisioningButtonTest : public DatabaseSubsystemTest,
                               public ::testing::WithParamInterface<ProvisioningCase> {};

TEST_P(ProvisioningButtonTest, RunsItsStatementsThroughTheServer) {
    // With no server program the run cannot start the server: the start's own box comes first, then the
    // dialog's box with the run's message, and the dialog stays open.
    const ProvisioningCase& c = GetParam();
    auto app = make_app();
    // Must exist before the click: the dialog's message box is a real one and blocks press() until
    // it is answered, while the box of the failed start goes to the recording ui.
    DialogBoxAnswerer boxes;
    QString title;
    bool open_after_failure = false;
    on_next_dialog([&](QDialog& dialog) {
        title = dialog.windowTitle();
        set_entry(dialog, "database", QStringLiteral("shop"));
        // Only the dialog for accounts has these entries; the one for a plain database is
        // recognised by their absence.
        if (dialog.findChild<QLineEdit*>(QStringLiteral("user"))) {
            set_entry(dialog, "user", QStringLiteral("shopuser"));
            set_entry(dialog, "password", QStringLiteral("geheim"));
        }
        press(dialog, QString::fromUtf8(c.action));
        // Read before the callback ends, because on_next_dialog then cancels the dialog.
        open_after_failure = dialog.isVisible();
    });
    (app->widgets().*c.button)->click();

    EXPECT_EQ(title, QString::fromUtf8(c.dialog_title));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("MariaDB nicht gefunden"));
    EXPECT_EQ(boxes.seen,
              QStringList{QString::fromUtf8(c.failure_title) + QStringLiteral(": MariaDB läuft nicht.")});
    EXPECT_TRUE(open_after_failure);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, ProvisioningButtonTest,
    ::testing::Values(ProvisioningCase{"create_database", &AppWidgets::create_database_dialog,
                                       "Datenbank anlegen", "Anlegen",
                                       "Datenbank konnte nicht angelegt werden"},
                      ProvisioningCase{"create_account", &AppWidgets::create_database_user,
                                       "Datenbank-Benutzer anlegen", "Benutzer anlegen",
                                       "Benutzer konnte nicht angelegt werden"}),
    [](const auto& info) { return std::string(info.param.label); });

// started says whether the two flags together let the autostart reach the database.
struct SilentStartCase {
    const char* label;
    bool database_enabled, database_autostart;
    bool started;
};

// Failure messages name the case.
void PrintTo(const SilentStartCase& c, std::ostream* out) {
    *out << c.label;
}

class SilentAutostartTest : public DatabaseSubsystemTest,
                            public ::testing::WithParamInterface<SilentStartCase> {};

TEST_P(SilentAutostartTest, StartsTheDatabaseOnlyWhenMarked) {
    // Without the server program a silent start shows nothing and only refreshes the panel.
    const SilentStartCase& c = GetParam();
    DbSettings db;
    db.database_enabled = c.database_enabled;
    db.database_autostart = c.database_autostart;
    auto app = make_app(db);
    // An empty text afterwards means that the autostart did not touch the database at all.
    ui.db_status.clear();
    // Runs the delayed call by hand instead of waiting for its time. The result is asserted,
    // because with no such call pending the checks below would prove nothing.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("start_autostart_services")));
    EXPECT_EQ(ui.db_status, c.started ? missing_server_panel() : QString());
    // phpMyAdmin without PHP, silently as well.
    EXPECT_TRUE(scheduler.fire(QStringLiteral("start_phpmyadmin")));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_TRUE(ui.status.isEmpty());
}

// Each of the last two cases clears one flag, which shows that neither is enough alone.
INSTANTIATE_TEST_SUITE_P(Flags, SilentAutostartTest,
                         ::testing::Values(SilentStartCase{"enabled_with_autostart", true, true, true},
                                           SilentStartCase{"enabled_without_autostart", true, false, false},
                                           SilentStartCase{"disabled_with_autostart", false, true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The refreshed panel is the trace that closing went through the database part, even with no
// server running.
TEST_F(DatabaseSubsystemTest, ShutdownReachesTheDatabase) {
    auto app = make_app();
    ui.db_status.clear();
    app->core().on_close(true);
    EXPECT_EQ(ui.db_status, missing_server_panel());
    EXPECT_TRUE(ui.boxes.isEmpty());
}

#ifndef Q_OS_WIN
// A stand-in server on port 1, where nothing accepts: its start ends only at the wait's bound, fired by
// hand, and its stop when it has ended on the request.
class DatabaseInFlightTest : public DatabaseSubsystemTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(place_fake_mariadbd(dir.layout(), NEVER_LISTENS));
        DbSettings db;
        db.database_port = 1;
        app = make_app(db);
    }

    MariaDbServer& server() { return app->core().database_subsystem().db_server; }

    // Whether each button that would clash with a start or stop in flight can be pressed.
    QList<bool> clashing_buttons_enabled() const {
        const AppWidgets& w = app->widgets();
        QList<bool> enabled;
        for (const QPushButton* button : {w.configure_database, w.stop_database, w.start_database,
                                          w.create_database_dialog, w.create_database_user}) {
            enabled.append(button->isEnabled());
        }
        return enabled;
    }

    const QList<bool> all_enabled = QList<bool>(5, true);
    const QList<bool> all_disabled = QList<bool>(5, false);
    // Belongs to the derived fixture, so it is destroyed before the platform and the temporary
    // folder it uses.
    std::unique_ptr<App> app;
};

// Walks through one start and one stop. The five buttons must be locked as soon as the click
// returns and stay locked until the server is no longer busy.
TEST_F(DatabaseInFlightTest, PanelButtonsAreDisabledWhileAStartOrStopRuns) {
    app->widgets().start_database->click();
    EXPECT_EQ(clashing_buttons_enabled(), all_disabled);
    // Opening phpMyAdmin does not clash with a database start, so it stays available.
    EXPECT_TRUE(app->widgets().open_phpmyadmin->isEnabled());
    EXPECT_EQ(ui.db_status, QStringLiteral("MariaDB wird gestartet..."));
    // The process runs, but the start is not over: the server is still busy waiting for its port,
    // and the buttons stay locked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server().is_running(); }, 10000));
    EXPECT_EQ(clashing_buttons_enabled(), all_disabled);

    // Ends the wait for the port at once. The process is alive at this point, so the start counts
    // as done although nothing listens.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("database_start_wait")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server().busy(); }, 5000));
    EXPECT_EQ(clashing_buttons_enabled(), all_enabled);
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB wurde auf Port 1 gestartet."));
    EXPECT_EQ(ui.db_status, QStringLiteral("Läuft auf Port 1"));

    // Taken while the server runs, to ask the system about that very process after the stop.
    const qint64 pid = server().server_pid();
    app->widgets().stop_database->click();
    EXPECT_EQ(clashing_buttons_enabled(), all_disabled);
    EXPECT_EQ(ui.db_status, QStringLiteral("MariaDB wird gestoppt..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server().busy(); }, 10000));
    EXPECT_EQ(clashing_buttons_enabled(), all_enabled);
    // The end of the busy state is not enough; the process itself must be gone.
    EXPECT_FALSE(process_exists(pid));
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB wurde gestoppt."));
    EXPECT_EQ(ui.db_status, QStringLiteral("Gestoppt – Port 1"));
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(DatabaseInFlightTest, ShutdownDuringTheAutostartStopsTheStartingServer) {
    ASSERT_TRUE(scheduler.fire(QStringLiteral("start_autostart_services")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server().is_running(); }, 10000));
    const qint64 pid = server().server_pid();
    // Makes sure that closing really falls into the middle of the start and not after it.
    ASSERT_TRUE(server().busy());

    app->core().on_close(true);
    // No waiting between on_close and these checks: the starting server must have ended by the
    // time on_close returns.
    EXPECT_FALSE(server().busy());
    EXPECT_FALSE(server().is_running());
    EXPECT_FALSE(process_exists(pid));
    EXPECT_EQ(ui.status, QStringLiteral("MariaDB wurde gestoppt."));
    EXPECT_TRUE(ui.boxes.isEmpty());
}
#endif

#ifndef Q_OS_WIN
// A mariadb-dump that writes a line into its result file; Unix only, the script needs a shell.
const QByteArray DUMP_THAT_WORKS =
    "for a in \"$@\"; do case \"$a\" in --result-file=*) f=\"${a#--result-file=}\";; esac; done\n"
    "printf -- '-- dump\\n' > \"$f\"\n";
// One that the server refuses.
const QByteArray DUMP_THAT_IS_REFUSED =
    "echo \"mariadb-dump: Got error: 1045: \\\"Access denied for user 'root'@'localhost'\\\" when trying to "
    "connect\" >&2\nexit 2\n";

// Writes the script under the name of the dump program, with the shell line in front, so the
// backup runs it like the real one.
void place_fake_dump(const AppLayout& layout, const QByteArray& script) {
    ASSERT_TRUE(QDir().mkpath(layout.MARIADB_BIN_DIR));
    QFile dump(layout.MARIADB_DUMP_EXE);
    ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
    dump.write("#!/bin/sh\n" + script);
    // Closing flushes the text and releases the file before it is run.
    dump.close();
    // A newly written file is not executable, and the shell must also be able to read it.
    ASSERT_TRUE(
        dump.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

TEST_F(DatabaseSubsystemTest, BackupButtonDumpsInTheBackgroundAndSaysSo) {
    place_fake_dump(dir.layout(), DUMP_THAT_WORKS);
    auto app = make_app();
    on_next_dialog([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Sicherung"));
        set_entry(dialog, "backup_databases", QStringLiteral("shop"));
        press(dialog, QStringLiteral("Sichern"));
    });
    app->widgets().back_up_databases->click();

    // The dump runs in the background, so the event loop has to turn until its end is reported. A
    // failure shows up as a timeout with the last status printed.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ui.status.startsWith(QStringLiteral("Sicherung fertig")); }, 60000))
        << ui.status.toStdString();
    // The window went on while the dump ran, and was told when it was done.
    EXPECT_EQ(
        ui.status_history.mid(ui.status_history.size() - 2),
        (QStringList{QStringLiteral("Sicherung der Datenbanken läuft …"),
                     QStringLiteral("Sicherung fertig: Datenbank 'shop' im Ordner backups gesichert.")}));
    EXPECT_TRUE(app->widgets().back_up_databases->isEnabled());
    // Hidden files are listed as well, so a leftover whose name starts with a dot would break the
    // count of one.
    const QStringList files = QDir(dir.layout().BACKUP_DIR).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1);
    // Only the start of the name is compared, because the rest depends on when the backup was
    // made.
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("shop-"))) << files.first().toStdString();
    EXPECT_TRUE(ui.boxes.isEmpty());
}

// The menu's restore asks before anything runs; "Nein" keeps the dialog open and runs nothing, "Ja" runs
// the restore in the background, whose failure (here: no client) comes back in a box.
TEST_F(DatabaseSubsystemTest, RestoreAsksFirstAndRunsOnlyAfterYes) {
    ASSERT_TRUE(QDir().mkpath(dir.layout().BACKUP_DIR));
    // An empty file is enough to be listed. Its name carries database and time:
    // shop-20261220-060000.sql appears as "shop vom 20.12.2026, 06:00:00".
    QFile dump(dir.layout().BACKUP_DIR + QStringLiteral("/shop-20261220-060000.sql"));
    ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
    dump.close();
    auto app = make_app();
    // Used up in order: the first press gets "Nein", the second "Ja".
    ui.answers = {false, true};
    bool open_after_no = false;
    on_next_dialog([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Wiederherstellen"));
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("backup_list"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("shop vom 20.12.2026, 06:00:00"));
        list->setCurrentRow(0);
        dialog.findChild<QCheckBox*>(QStringLiteral("restore_into_new"))->setChecked(true);
        // The blanks must not become part of the name; the question below shows 'shop_neu' without
        // them.
        set_entry(dialog, "restore_database", QStringLiteral(" shop_neu "));
        press(dialog, QStringLiteral("Wiederherstellen"));
        // Recorded between the two presses, as the second one may close the dialog.
        open_after_no = dialog.isVisible();
        press(dialog, QStringLiteral("Wiederherstellen"));
    });
    // Restore is a menu entry, so it is triggered rather than clicked.
    app->widgets().restore_database->trigger();

    EXPECT_TRUE(open_after_no);
    // Two questions and the failure, which arrives later from the background run: three boxes in
    // all.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.boxes.size() == 3; }, 60000)) << ui.status.toStdString();
    const QString question = QStringLiteral(
        "Wiederherstellen der Sicherung \u201Eshop vom 20.12.2026, 06:00:00\u201C in die Datenbank "
        "'shop_neu'?\n\nGibt es die Datenbank schon, wird sie zuerst gesichert und dann durch den "
        "Stand der Sicherung ersetzt.");
    EXPECT_EQ(ui.boxes[0].text, question);
    EXPECT_EQ(ui.boxes[1].text, question);
    EXPECT_EQ(ui.boxes[2].title, QStringLiteral("Wiederherstellung fehlgeschlagen"));
    EXPECT_TRUE(ui.boxes[2].text.contains(QStringLiteral("MariaDB-Client fehlt")))
        << ui.boxes[2].text.toStdString();
    EXPECT_EQ(ui.status, QStringLiteral("Wiederherstellung fehlgeschlagen."));
}

// The message that the dump program writes to its error output must reach the user, together with
// the name of the database it failed for.
TEST_F(DatabaseSubsystemTest, AFailedBackupShowsTheDumpProgramsMessageAndLeavesNoFile) {
    place_fake_dump(dir.layout(), DUMP_THAT_IS_REFUSED);
    auto app = make_app();
    on_next_dialog([](QDialog& dialog) {
        set_entry(dialog, "backup_databases", QStringLiteral("shop"));
        // The password has no influence on the script, which refuses each call with exit code 2.
        set_entry(dialog, "admin_password", QStringLiteral("falsch"));
        press(dialog, QStringLiteral("Sichern"));
    });
    app->widgets().back_up_databases->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.boxes.isEmpty(); }, 60000)) << ui.status.toStdString();
    // One database was asked for and none was saved, hence "0 von 1".
    EXPECT_EQ(ui.status, QStringLiteral("Sicherung mit Fehlern beendet: 0 von 1 Datenbanken gesichert."));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Sicherung fehlgeschlagen"));
    EXPECT_EQ(
        ui.boxes[0].text,
        QStringLiteral("Die Datenbank 'shop' konnte nicht gesichert werden:\nmariadb-dump: Got error: 1045: "
                       "\"Access denied for user 'root'@'localhost'\" when trying to connect"));
    // The script creates no result file itself, so anything found here would have been left by the
    // backup code.
    EXPECT_EQ(QDir(dir.layout().BACKUP_DIR).entryList(QDir::Files | QDir::Hidden), QStringList());
}
#endif

}  // namespace
