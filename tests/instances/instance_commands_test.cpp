/*
 * Drives the add, edit, delete and sample-offer commands against recording fakes for editor,
 * message boxes, table view, port probe and publisher. A test queues answers, runs a command and
 * compares the list in memory, server.ini, the rows and the boxes. Edits and additions without a
 * subdomain are stored directly; those with an old or new one go to the publisher, whose recorded
 * callbacks the test calls later to accept or refuse. Some tests change the list while a dialog or
 * callback is pending, because a command must find its record again before it writes.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QDir>

#include "instances/instance_form.h"
#include "instances/instance_logic_fixture.h"
#include "platform/app_error.h"
#include "platform/timestamps.h"
#include "settings/app_paths.h"
#include "settings/config_store.h"
#include "support/instance_commands_done.h"

namespace {

// Ends every part with LINE_END, the last one too. The result is bytes, so comparisons with
// server.ini also cover the line endings.
QByteArray lines(const QStringList& parts) {
    QByteArray text;
    for (const QString& part : parts) {
        text += part.toUtf8();
        text += LINE_END;
    }
    return text;
}

// Has to match the fixture's database settings and the order in which save_config writes the keys;
// otherwise each comparison through file_with fails. The empty last entry is the blank line
// between two sections.
const QStringList DATABASE_SECTION = {
    "[database]",
    "enabled = true",
    "host = 127.0.0.1",
    "port = 3306",
    "autostart = true",
    "phpmyadmin_enabled = true",
    "phpmyadmin_host = 127.0.0.1",
    "phpmyadmin_port = 8090",
    "phpmyadmin_autostart = true",
    "",
};

// Sections are numbered from 1, while list positions and row ids start at 0: the record at index 0
// is written as "[instance:1]".
QStringList instance_section(int number, const Instance& inst) {
    return {QStringLiteral("[instance:%1]").arg(number),
            "name = " + inst.name,
            "webroot = " + inst.webroot,
            "host = " + inst.host,
            "port = " + QString::number(inst.port),
            QStringLiteral("autostart = ") + (inst.autostart ? "true" : "false"),
            "proxy_subdomain = " + inst.proxy_subdomain,
            "proxy_proto = " + inst.proxy_proto,
            "proxy_url = " + inst.proxy_url,
            ""};
}

// The complete server.ini expected for a list: the database section first, then the instances in
// list order. For two records the sections end with "[instance:2]".
QByteArray file_with(const QList<Instance>& list) {
    QStringList text = DATABASE_SECTION;
    for (int i = 0; i < int(list.size()); ++i) {
        text += instance_section(i + 1, list[i]);
    }
    return lines(text);
}

class InstanceCommandsTest : public InstanceLogicTest {
  protected:
    // A php-cgi that stays up without serving, enough for a pool to count as running.
    bool provide_php_cgi_that_waits() {
        QDir().mkpath(app.layout().PHP_DIR);
        QFile php_cgi(app.layout().PHP_CGI_EXE);
        if (!php_cgi.open(QIODevice::WriteOnly)) {
            return false;
        }
        // exec replaces the shell by sleep, so the process the pool started is the one that waits,
        // and ending it leaves no child behind. After 60 seconds it ends by itself.
        php_cgi.write("#!/bin/sh\nexec sleep 60\n");
        php_cgi.close();
        // A script needs the read permission besides the execute permission, because the shell
        // named in its first line opens the file.
        return php_cgi.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }

    // Brings memory, server.ini and the table to the same state. Tests call it before selecting a
    // row, since the rows are filled by refresh_table.
    void store(const QList<Instance>& list) {
        instances = list;
        save_config(app.layout(), instances, db_settings);
        table.refresh_table();
    }
};

TEST_F(InstanceCommandsTest, AddWritesServerIniAndShowsTheNewRow) {
    Instance shop = sample("Shop", 8081);
    shop.autostart = true;
    editor_answers.push_back(shop);

    commands.add_instance();

    ASSERT_EQ(editor_calls.size(), 1);
    EXPECT_EQ(editor_calls[0].title, QStringLiteral("Neue Instanz"));
    // No record is passed to the editor for a new instance; an edit passes the stored one.
    EXPECT_FALSE(editor_calls[0].record.has_value());
    EXPECT_EQ(server_ini(), file_with({shop}));
    ASSERT_EQ(view.rows.size(), 1);
    // The id is the list index as text. The values are name, host, port, web root, public domain,
    // autostart, status and browser address, in that order; other tests pick them by position.
    EXPECT_EQ(view.rows[0],
              (InstanceRow{
                  "0", {"Shop", "127.0.0.1", "8081", "www", "", "Ja", "Gestoppt", "http://127.0.0.1:8081"}}));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gespeichert."));
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(InstanceCommandsTest, CancelledEditorAddsNothing) {
    // With nothing queued in editor_answers the editor counts as cancelled. Several tests below
    // rely on this to end a command.
    commands.add_instance();
    EXPECT_TRUE(instances.isEmpty());
    EXPECT_FALSE(QFile::exists(app.layout().CONFIG_FILE));
    EXPECT_EQ(view.fills, 0);
}

// A subdomain must first be accepted by the publisher, so the command only hands the record over:
// the list stays empty and server.ini is not even created.
TEST_F(InstanceCommandsTest, AddWithSubdomainGoesToThePublisherAndStoresNothing) {
    Instance shop = sample("Shop");
    shop.proxy_subdomain = "shop";
    editor_answers.push_back(shop);

    commands.add_instance();

    ASSERT_EQ(publisher.added.size(), 1);
    EXPECT_EQ(publisher.added[0], shop);
    EXPECT_TRUE(instances.isEmpty());
    EXPECT_FALSE(QFile::exists(app.layout().CONFIG_FILE));
}

TEST_F(InstanceCommandsTest, EditReplacesTheSelectedRecordAndKeepsTheSelection) {
    const Instance a = sample("A", 8081);
    Instance b = sample("B", 8082);
    b.proxy_url = "https://alt.example.org";  // left behind by an earlier publication; the editor keeps it
    store({a, b});
    view.select_id("1");
    Instance renamed = b;
    renamed.name = "B neu";
    renamed.port = 9000;
    editor_answers.push_back(renamed);

    commands.edit_instance();

    ASSERT_EQ(editor_calls.size(), 1);
    EXPECT_EQ(editor_calls[0].title, QStringLiteral("Instanz bearbeiten"));
    // The editor receives the whole stored record, including the proxy_url that belongs to no
    // current subdomain.
    EXPECT_EQ(editor_calls[0].record, b);
    EXPECT_EQ(instances, (QList<Instance>{a, renamed}));
    EXPECT_EQ(server_ini(), file_with({a, renamed}));
    EXPECT_EQ(view.rows[1].values[0], QStringLiteral("B neu"));
    // Column 4 shows the stored proxy_url even though the record has no subdomain.
    EXPECT_EQ(view.rows[1].values[4], QStringLiteral("https://alt.example.org"));
    EXPECT_EQ(view.selected, QStringLiteral("1"));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gespeichert."));
}

// The holder may be gone by the start, so a taken port only warns: "Ja" saves, "Nein" opens the editor
// again with what was entered.
TEST_F(InstanceCommandsTest, TakenPortWarnsAndNoOpensTheEditorAgainWithTheEntries) {
    // The probe reports both ports as taken, so each save leads to a question.
    port_free = false;
    port_holder = PortOwner{1234, QStringLiteral("nginx")};
    const Instance first = sample("Shop", 8085);
    const Instance second = sample("Shop", 8086);
    editor_answers = {first, second};
    // "No" to port 8085 opens the editor again, which returns the second record; "Yes" to port
    // 8086 stores that one although its port is taken too.
    ui.answers = {false, true};

    commands.add_instance();

    ASSERT_EQ(editor_calls.size(), 2);
    EXPECT_EQ(editor_calls[1].title, QStringLiteral("Neue Instanz"));
    // The reopened editor starts with the refused entries, not with an empty form.
    EXPECT_EQ(editor_calls[1].record, first);
    ASSERT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("question"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Port belegt"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Port 8085 ist bereits belegt von nginx (PID 1234).\n\nDie Instanz "
                             "startet erst, wenn der Port frei ist.\n\nTrotzdem speichern? "
                             "„Nein“ öffnet den Editor wieder."));
    // Each entry is probed anew, with the host and port entered in that round.
    EXPECT_EQ(probed, (QList<QPair<QString, int>>{{"127.0.0.1", 8085}, {"127.0.0.1", 8086}}));
    EXPECT_EQ(instances, QList<Instance>{second});
    EXPECT_EQ(server_ini(), file_with({second}));
}

TEST_F(InstanceCommandsTest, EditWithAnUnresolvableHostWarnsAndYesSaves) {
    const Instance shop = sample("Shop", 8081);
    store({shop});
    view.select_id("0");
    Instance edited = shop;
    edited.host = "intranet.invalid";
    editor_answers = {edited};
    // The thrown AppError must turn into a question that carries its text, not into an error box.
    // ui.answers is empty here, and a question without a queued answer counts as "Yes".
    probe = [](const QString&, int) -> bool {
        throw AppError(QStringLiteral("Die Adresse intranet.invalid kann nicht aufgelöst werden."));
    };

    commands.edit_instance();

    ASSERT_EQ(editor_calls.size(), 1);
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Adresse unbekannt"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Die Adresse intranet.invalid kann nicht aufgelöst werden.\n\nSo "
                             "lässt sich die Instanz nicht starten.\n\nTrotzdem speichern? "
                             "„Nein“ öffnet den Editor wieder."));
    EXPECT_EQ(instances, QList<Instance>{edited});
}

TEST_F(InstanceCommandsTest, CancelledEditChangesNothing) {
    store({sample("A")});
    const QByteArray before = server_ini();
    view.select_id("0");
    commands.edit_instance();
    // The editor did open; only its empty answer ends the command, with list and file as they
    // were.
    EXPECT_EQ(editor_calls.size(), 1);
    EXPECT_EQ(instances, QList<Instance>{sample("A")});
    EXPECT_EQ(server_ini(), before);
}

TEST_F(InstanceCommandsTest, CommandsWithoutSelectionOnlyAskForOne) {
    store({sample("A")});
    // std::function gives the lambdas one common type, which the list needs. The boxes are cleared
    // in each round, so exactly one hint is demanded per command.
    for (const auto& command : {std::function<void()>([&] { commands.edit_instance(); }),
                                std::function<void()>([&] { commands.delete_instance(); }),
                                std::function<void()>([&] { control.start_selected(); }),
                                std::function<void()>([&] { control.stop_selected(); }),
                                std::function<void()>([&] { control.restart_selected(); }),
                                std::function<void()>([&] { control.open_selected(); }),
                                std::function<void()>([&] { control.open_log(); })}) {
        ui.boxes.clear();
        command();
        ASSERT_EQ(ui.boxes.size(), 1);
        EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("info"));
        EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Hinweis"));
        EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Bitte zuerst eine Instanz auswählen."));
    }
    // None of the commands may get past the hint: no editor, no scheduled work, no address opened.
    EXPECT_TRUE(editor_calls.isEmpty());
    EXPECT_TRUE(timers.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(instances.size(), 1);
}

struct SubdomainEdit {
    const char* label;
    const char* old_subdomain;
    const char* new_subdomain;
    // Whether the edit must reach the publisher instead of being stored directly.
    bool handed_over;
};

// Failure messages name the case.
void PrintTo(const SubdomainEdit& c, std::ostream* out) {
    *out << c.label;
}

// WithParamInterface adds GetParam to a fixture that already derives from the GoogleTest base
// class, so the helpers above can be used in parameterised tests.
class EditSubdomainTest : public InstanceCommandsTest, public ::testing::WithParamInterface<SubdomainEdit> {};

TEST_P(EditSubdomainTest, EditWithAnOldOrNewSubdomainGoesToThePublisher) {
    Instance old_record = sample("A");
    old_record.proxy_subdomain = GetParam().old_subdomain;
    store({old_record});
    const QByteArray before = server_ini();
    view.select_id("0");
    Instance edited = old_record;
    edited.proxy_subdomain = GetParam().new_subdomain;
    // The port changes in every case. So "none" has something to store, and "kept" shows that an
    // edit which leaves the subdomain alone still goes to the publisher.
    edited.port = 9001;
    editor_answers.push_back(edited);

    commands.edit_instance();

    if (GetParam().handed_over) {
        ASSERT_EQ(publisher.edited_calls.size(), 1);
        EXPECT_EQ(publisher.edited_calls[0].index, 0);
        EXPECT_EQ(publisher.edited_calls[0].old_record, old_record);
        EXPECT_EQ(publisher.edited_calls[0].edited, edited);
        // Until the publisher accepts, the old record stays both in memory and in the file.
        EXPECT_EQ(instances[0], old_record);
        EXPECT_EQ(server_ini(), before);
    } else {
        EXPECT_TRUE(publisher.edited_calls.isEmpty());
        EXPECT_EQ(instances[0], edited);
    }
}

// An old or a new subdomain is enough for the hand-over, so removing one counts as well. The
// stored value "Shop " with its capital and trailing blank must still be taken for a subdomain.
INSTANTIATE_TEST_SUITE_P(Cases, EditSubdomainTest,
                         ::testing::Values(SubdomainEdit{"none", "", "", false},
                                           SubdomainEdit{"added", "", "shop", true},
                                           SubdomainEdit{"removed", "shop", "", true},
                                           SubdomainEdit{"kept", "shop", "shop", true},
                                           SubdomainEdit{"stored_with_capitals", "Shop ", "", true}),
                         [](const auto& info) { return std::string(info.param.label); });

enum class ModalCommand { Edit, Delete };
enum class ChangeMeanwhile { Started, Replaced };

struct WhileModalCase {
    const char* label;
    ModalCommand command;
    ChangeMeanwhile change;
};

class WhileModalTest : public InstanceCommandsTest, public ::testing::WithParamInterface<WhileModalCase> {
  protected:
    // What a timer may do while the editor or the question is open: the autostart or a restart starts
    // the instance, the import pass replaces its record.
    void change_meanwhile() {
        if (GetParam().change == ChangeMeanwhile::Started) {
            pool._start_php_cgi_workers(0, instances[0]);
        } else {
            // Memory and file both get the new record, as after a finished import, so the test can
            // later check that the command overwrote neither.
            instances[0] = imported;
            save_config(app.layout(), instances, db_settings);
        }
    }

    // Carries the same name as the instance being edited but port 9090. Neither the index nor the
    // name gives the swap away; the record itself has to be compared.
    Instance imported = sample("Shop", 9090);
};

#ifndef Q_OS_WIN
void PrintTo(const WhileModalCase& c, std::ostream* out) {
    *out << c.label;
}

// The hook runs inside the command, after its first check and before it writes, so only a second
// check can notice the change. The php-cgi used here is a shell script, which is why the test is
// left out on Windows.
TEST_P(WhileModalTest, RunningCheckIsRepeatedWhenTheDialogReturns) {
    const WhileModalCase& c = GetParam();
    ASSERT_TRUE(provide_php_cgi_that_waits());
    const Instance shop = sample("Shop", 8081);
    store({shop});
    view.select_id("0");
    Instance edited = shop;
    edited.port = 8082;
    if (c.command == ModalCommand::Edit) {
        editor_answers.push_back(edited);
        editor_hook = [this] { change_meanwhile(); };
        commands.edit_instance();
    } else {
        ui.while_asking = [this] { change_meanwhile(); };
        commands.delete_instance();
    }

    // The command must lose in both cases: a started instance keeps its old record, a replaced one
    // keeps what the import wrote. The edited port 8082 may appear nowhere.
    const Instance expected = c.change == ChangeMeanwhile::Started ? shop : imported;
    EXPECT_EQ(instances, QList<Instance>{expected});
    EXPECT_EQ(load_config(app.layout()).instances, QList<Instance>{expected});
    ASSERT_FALSE(ui.boxes.isEmpty());
    // The last box counts because deleting shows its own question before the warning.
    EXPECT_EQ(ui.boxes.last().kind, QStringLiteral("warning"));
    if (c.change == ChangeMeanwhile::Started) {
        EXPECT_EQ(ui.boxes.last().title, QStringLiteral("Instanz läuft"));
        EXPECT_EQ(ui.boxes.last().text, c.command == ModalCommand::Edit
                                            ? QStringLiteral("Bitte die Instanz vor dem Bearbeiten stoppen.")
                                            : QStringLiteral("Bitte die Instanz vor dem Löschen stoppen."));
    } else {
        // Nothing runs: the box says what happened instead.
        EXPECT_EQ(ui.boxes.last().title, QStringLiteral("Instanz geändert"));
        EXPECT_TRUE(ui.boxes.last().text.startsWith(
            QStringLiteral("Die Instanz 'Shop' wurde geändert oder gelöscht")))
            << ui.boxes.last().text.toStdString();
    }
    // The status line must not claim success for a command that was turned down.
    EXPECT_NE(ui.status, QStringLiteral("Instanz gespeichert."));
    EXPECT_NE(ui.status, QStringLiteral("Instanz gelöscht."));
    // A running instance keeps its workers.
    EXPECT_EQ(pool.is_running(0), c.change == ChangeMeanwhile::Started);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhileModalTest,
    ::testing::Values(WhileModalCase{"edit_started", ModalCommand::Edit, ChangeMeanwhile::Started},
                      WhileModalCase{"edit_replaced", ModalCommand::Edit, ChangeMeanwhile::Replaced},
                      WhileModalCase{"delete_started", ModalCommand::Delete, ChangeMeanwhile::Started},
                      WhileModalCase{"delete_replaced", ModalCommand::Delete, ChangeMeanwhile::Replaced}),
    [](const auto& info) { return std::string(info.param.label); });
#endif

#ifndef Q_OS_WIN
// How far the edit gets: refused at the stop question, cancelled in the editor, stored directly,
// or stored through the publisher.
enum class RunningEdit { Declined, Cancelled, Saved, Published };

struct RunningEditCase {
    const char* label;
    RunningEdit what;
};

void PrintTo(const RunningEditCase& c, std::ostream* out) {
    *out << c.label;
}

class RunningEditTest : public InstanceCommandsTest, public ::testing::WithParamInterface<RunningEditCase> {};

// "Bearbeiten" on a running instance asks first; only a saved edit stops it, stores the record and then
// starts it again (here the start stops at its first check, which shows it was given).
TEST_P(RunningEditTest, AskedStopSaveAndStartAgain) {
    const RunningEdit what = GetParam().what;
    ASSERT_TRUE(provide_php_cgi_that_waits());
    const Instance shop = sample("Shop", 8081);
    // The running instance sits at index 1 behind another one, so a command that stopped or stored
    // the wrong index would be noticed.
    store({sample("A", 8080), shop});
    pool._start_php_cgi_workers(1, shop);
    ASSERT_TRUE(control.is_running(1));
    const QByteArray before = server_ini();
    view.select_id("1");
    Instance edited = shop;
    edited.port = 8082;
    // The new subdomain is what sends this case through the publisher.
    if (what == RunningEdit::Published) {
        edited.proxy_subdomain = "shop";
    }
    // Answers the stop question. The cancelled case says "Yes" here and then leaves the editor
    // without an answer.
    ui.answers = {what != RunningEdit::Declined};
    if (what != RunningEdit::Cancelled) {
        editor_answers.push_back(edited);
    }

    commands.edit_instance();
    ASSERT_FALSE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("question"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Instanz läuft"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Die Instanz 'Shop' läuft.\n\nSoll sie zum Speichern der "
                                               "Änderungen gestoppt und danach wieder gestartet werden?"));
    EXPECT_EQ(editor_calls.size(), what == RunningEdit::Declined ? 0 : 1);
    if (what == RunningEdit::Published) {
        // Still running while the proxy server is asked; a refusal leaves it as it was.
        EXPECT_TRUE(control.is_running(1));
        ASSERT_EQ(publisher.stores.size(), 1);
        // The publisher hands back the record with the public address filled in. That version, not
        // the one from the editor, has to end up in the list, so the expected record is replaced
        // as well.
        Instance accepted = edited;
        accepted.proxy_url = "https://shop.example.org";
        edited = accepted;
        EXPECT_TRUE(publisher.stores[0](accepted));
    }
    // Stopping and starting go on after edit_instance has returned, so the results can be compared
    // only once the control has finished.
    ASSERT_TRUE(instance_commands_done(control));

    // Neither way out may touch anything: the instance runs on, the file is unchanged, and not a
    // single status message appeared, so no stop was begun.
    if (what == RunningEdit::Declined || what == RunningEdit::Cancelled) {
        EXPECT_TRUE(control.is_running(1));
        EXPECT_EQ(server_ini(), before);
        EXPECT_EQ(ui.boxes.size(), 1);
        EXPECT_TRUE(ui.status_history.isEmpty());
        return;
    }
    EXPECT_EQ(instances, (QList<Instance>{sample("A", 8080), edited}));
    EXPECT_EQ(server_ini(), file_with({sample("A", 8080), edited}));
    // indexOf returns -1 for a missing message. With the first position at least 0 and each later
    // one greater, the checks prove that all three messages came and in the order stopping,
    // stopped, saved.
    const qsizetype stopping =
        ui.status_history.indexOf(QStringLiteral("Shop wird für das Speichern gestoppt..."));
    const qsizetype stopped = ui.status_history.indexOf(QStringLiteral("Shop wurde gestoppt."));
    const qsizetype saved = ui.status_history.indexOf(QStringLiteral("Instanz gespeichert."));
    EXPECT_GE(stopping, 0);
    EXPECT_LT(stopping, stopped);
    EXPECT_LT(stopped, saved);
    // Box 0 was the question. The second comes from the new start, which ends because no Caddy is
    // found here, and so proves that the start was attempted after saving.
    ASSERT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.boxes[1].title, QStringLiteral("Caddy nicht gefunden"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RunningEditTest,
                         ::testing::Values(RunningEditCase{"declined", RunningEdit::Declined},
                                           RunningEditCase{"cancelled", RunningEdit::Cancelled},
                                           RunningEditCase{"saved", RunningEdit::Saved},
                                           RunningEditCase{"published", RunningEdit::Published}),
                         [](const auto& info) { return std::string(info.param.label); });
#endif

TEST_F(InstanceCommandsTest, DeleteAsksAndOnNoKeepsEverything) {
    store({sample("A"), sample("B")});
    const QByteArray before = server_ini();
    view.select_id("1");
    ui.answers = {false};

    commands.delete_instance();

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("question"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Instanz löschen"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Instanz 'B' wirklich löschen?"));
    EXPECT_EQ(instances.size(), 2);
    EXPECT_EQ(server_ini(), before);
}

TEST_F(InstanceCommandsTest, DeleteRemovesRenumbersAndKeepsTheSelectedIndex) {
    const Instance a = sample("A", 8081);
    const Instance c = sample("C", 8083);
    store({a, sample("B", 8082), c});
    view.select_id("1");

    // Removing index 1 moves C from index 2 to 1. Its row id becomes "1" and its section in
    // server.ini "[instance:2]".
    commands.delete_instance();

    EXPECT_EQ(instances, (QList<Instance>{a, c}));
    EXPECT_EQ(server_ini(), file_with({a, c}));
    ASSERT_EQ(view.rows.size(), 2);
    EXPECT_EQ(view.rows[1].id, QStringLiteral("1"));
    EXPECT_EQ(view.rows[1].values[0], QStringLiteral("C"));
    // The selection stays on the index, which now marks the instance that moved up.
    EXPECT_EQ(view.selected, QStringLiteral("1"));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gelöscht."));
}

TEST_F(InstanceCommandsTest, DeletingTheLastRowLeavesNoSelection) {
    store({sample("A"), sample("B")});
    view.select_id("1");
    // Index 1 no longer exists among the remaining rows. The selection is dropped rather than
    // moved to row 0, so that the next command cannot hit an instance nobody chose.
    commands.delete_instance();
    EXPECT_EQ(view.rows.size(), 1);
    EXPECT_FALSE(view.selected.has_value());
}

// The question names the stored proxy_url if there is one, as for Blog. Shop has none, so its
// domain is put together from the subdomain and PROXY_PUBLIC_DOMAIN.
TEST_F(InstanceCommandsTest, DeleteWithPublicDomainAsksWithItAndGoesToThePublisher) {
    Instance shop = sample("Shop");
    shop.proxy_subdomain = "shop";
    Instance blog = sample("Blog");
    blog.proxy_subdomain = "blog";
    blog.proxy_url = "https://blog.example.org";
    store({shop, blog});
    const QByteArray before = server_ini();

    view.select_id("0");
    commands.delete_instance();
    view.select_id("1");
    commands.delete_instance();

    ASSERT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Instanz 'Shop' wirklich löschen?\n\nDie öffentliche Domain\nshop.") +
                  PROXY_PUBLIC_DOMAIN + QStringLiteral("\nwird dabei ebenfalls vom VPN-Server entfernt."));
    EXPECT_EQ(ui.boxes[1].text,
              QStringLiteral("Instanz 'Blog' wirklich löschen?\n\nDie öffentliche Domain\n"
                             "https://blog.example.org\nwird dabei ebenfalls vom VPN-Server "
                             "entfernt."));
    ASSERT_EQ(publisher.deleted_calls.size(), 2);
    // Index 1 is still right for the second call because the first delete has only been handed
    // over and removed nothing yet.
    EXPECT_EQ(publisher.deleted_calls[0].index, 0);
    EXPECT_EQ(publisher.deleted_calls[0].domain, "shop." + PROXY_PUBLIC_DOMAIN);
    EXPECT_EQ(publisher.deleted_calls[1].index, 1);
    EXPECT_EQ(publisher.deleted_calls[1].inst, blog);
    EXPECT_EQ(instances.size(), 2);
    EXPECT_EQ(server_ini(), before);
}

// A background result removed a row above while the editor or the question was open: the record is still
// there, one place up, and the command goes on with it there.
TEST_F(InstanceCommandsTest, ACommandWaitingWhileTheListIsRenumberedFollowsItsRecord) {
    const Instance a = sample("A", 8081);
    const Instance shop = sample("Shop", 8082);
    const Instance c = sample("C", 8083);
    store({a, shop, c});
    Instance edited = shop;
    edited.port = 9002;
    editor_answers.push_back(edited);
    // Removing A moves Shop from index 1 to 0. An edit stored at the remembered index 1 would
    // overwrite C instead.
    editor_hook = [this] { instances.removeAt(0); };
    view.select_id("1");
    commands.edit_instance();
    EXPECT_EQ(instances, (QList<Instance>{edited, c}));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gespeichert."));

    // Restores three records so that the delete meets the same shift: the remembered index 1 would
    // remove C, while the right one is now 0.
    store({a, edited, c});
    ui.while_asking = [this] { instances.removeAt(0); };
    view.select_id("1");
    commands.delete_instance();
    EXPECT_EQ(instances, QList<Instance>{c});
    EXPECT_EQ(load_config(app.layout()).instances, QList<Instance>{c});
    // Moving up is not a change of the record, so no warning may appear; the delete question is
    // the only kind of box allowed.
    for (const auto& box : ui.boxes) {
        EXPECT_EQ(box.kind, QStringLiteral("question")) << box.title.toStdString();
    }
}

TEST_F(InstanceCommandsTest, AcceptedHandOversAreStoredWhenThePublisherSaysSo) {
    Instance shop = sample("Shop");
    shop.proxy_subdomain = "shop";
    store({sample("A")});
    editor_answers.push_back(shop);
    commands.add_instance();
    // Each hand-over adds one callback: stores[0] belongs to the add and stores[1] to the edit
    // below. Calling it plays the publisher's acceptance.
    ASSERT_EQ(publisher.stores.size(), 1);
    EXPECT_EQ(instances.size(), 1);  // nothing until the publisher accepts

    Instance registered = shop;
    registered.proxy_url = "https://shop.example.org";
    // The record passed in is what gets stored, so the proxy_url added by the publisher reaches
    // the list. True reports that it was stored.
    EXPECT_TRUE(publisher.stores[0](registered));
    EXPECT_EQ(instances, (QList<Instance>{sample("A"), registered}));
    EXPECT_EQ(server_ini(), file_with(instances));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gespeichert."));

    view.select_id("1");
    Instance renamed = registered;
    renamed.name = "Laden";
    editor_answers.push_back(renamed);
    commands.edit_instance();
    ASSERT_EQ(publisher.stores.size(), 2);
    EXPECT_TRUE(publisher.stores[1](renamed));
    EXPECT_EQ(instances[1], renamed);

    view.select_id("1");
    commands.delete_instance();
    ASSERT_EQ(publisher.deletes.size(), 1);
    // The delete callback takes no record, since the command already knows which one it asked
    // about.
    EXPECT_TRUE(publisher.deletes[0]());
    EXPECT_EQ(instances, QList<Instance>{sample("A")});
    EXPECT_EQ(server_ini(), file_with(instances));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gelöscht."));
}

TEST_F(InstanceCommandsTest, AResultForARecordNoLongerAtItsIndexChangesNothing) {
    Instance shop = sample("Shop");
    shop.proxy_subdomain = "shop";
    store({shop, sample("B", 8082)});
    view.select_id("0");
    Instance edited = shop;
    edited.port = 9001;
    editor_answers.push_back(edited);
    // Edit and delete are both handed over for the same record, and both stay pending because
    // nothing has accepted them yet.
    commands.edit_instance();
    view.select_id("0");
    commands.delete_instance();
    ASSERT_EQ(publisher.stores.size(), 1);
    ASSERT_EQ(publisher.deletes.size(), 1);

    // Meanwhile the list changed: another command replaced the record the publisher worked on.
    instances[0] = sample("Other");
    // The list was changed in memory only, so the file still holds the original two records. Any
    // save by a callback would therefore show up.
    const QByteArray before = server_ini();
    const int fills = view.fills;
    // False tells the publisher that nothing was stored. The record at index 0 is now a different
    // one and must not be overwritten.
    EXPECT_FALSE(publisher.stores[0](edited));
    EXPECT_FALSE(publisher.deletes[0]());
    // Now B has moved up to index 0. A callback that trusted its index would replace B with the
    // edited Shop.
    instances.removeAt(0);
    EXPECT_FALSE(publisher.stores[0](edited));
    EXPECT_EQ(instances, QList<Instance>{sample("B", 8082)});
    EXPECT_EQ(server_ini(), before);
    // An unchanged fill count shows that the table was not even redrawn.
    EXPECT_EQ(view.fills, fills);
}

TEST_F(InstanceCommandsTest, FailedWriteIsShownAndTheListInMemoryIsKept) {
    // A folder where server.ini belongs cannot be replaced by the file.
    ASSERT_TRUE(QDir().mkpath(app.layout().CONFIG_FILE));
    const Instance a = sample("A");
    editor_answers.push_back(a);

    commands.add_instance();

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Fehler"));
    EXPECT_TRUE(ui.boxes[0].text.contains("server.ini")) << ui.boxes[0].text.toStdString();
    EXPECT_NE(ui.status, QStringLiteral("Instanz gespeichert."));
    // The new record stays in the list and in the table although the file could not be written, so
    // the input is not lost.
    EXPECT_EQ(instances, QList<Instance>{a});
    EXPECT_EQ(view.rows.size(), 1);

    // Once the obstacle is gone, the next save stores the whole list.
    ASSERT_TRUE(QDir(app.layout().CONFIG_FILE).removeRecursively());
    const Instance b = sample("B", 8082);
    editor_answers.push_back(b);
    commands.add_instance();
    // A, whose own save failed, arrives in the file together with B.
    EXPECT_EQ(server_ini(), file_with({a, b}));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gespeichert."));
}

TEST_F(InstanceCommandsTest, TableShowsDomainAutostartAndStatus) {
    Instance published = sample("P");
    published.proxy_subdomain = "p";
    published.proxy_url = "https://p.example.org";
    Instance pending = sample("Q");
    // Has a subdomain but no proxy_url yet, so the domain column falls back to the subdomain with
    // PROXY_PUBLIC_DOMAIN.
    pending.proxy_subdomain = "q";
    pending.autostart = true;
    pending.host = "0.0.0.0";
    store({published, pending, sample("R")});
    EXPECT_EQ(view.rows,
              (QList<InstanceRow>{
                  {"0",
                   {"P", "127.0.0.1", "8080", "www", "https://p.example.org", "Nein", "Gestoppt",
                    "http://127.0.0.1:8080"}},
                  {"1",
                   {"Q", "0.0.0.0", "8080", "www", "q." + PROXY_PUBLIC_DOMAIN, "Ja", "Gestoppt",
                    "http://127.0.0.1:8080"}},
                  {"2", {"R", "127.0.0.1", "8080", "www", "", "Nein", "Gestoppt", "http://127.0.0.1:8080"}},
              }));
}

// The address column holds what "Im Browser öffnen" opens, for every kind of bind address.
TEST_F(InstanceCommandsTest, AddressColumnShowsTheBrowserAddress) {
    const QList<QPair<QString, QString>> cases = {{"127.0.0.1", "http://127.0.0.1:8085"},
                                                  {"0.0.0.0", "http://127.0.0.1:8085"},
                                                  {"::", "http://127.0.0.1:8085"},
                                                  {"::1", "http://[::1]:8085"},
                                                  {"192.168.1.20", "http://192.168.1.20:8085"}};
    QList<Instance> list;
    for (const auto& [host, address] : cases) {
        Instance inst = sample(host, 8085);
        inst.host = host;
        list.append(inst);
    }
    store(list);
    for (int row = 0; row < int(cases.size()); ++row) {
        EXPECT_EQ(view.rows[row].values.last(), cases[row].second) << cases[row].first.toStdString();
        view.select_id(QString::number(row));
        EXPECT_EQ(table.selected_address(), cases[row].second);
        control.open_selected();
        EXPECT_EQ(opened.last(), cases[row].second);
    }
    view.selected.reset();
    // selected_address itself shows the hint checked below; open_selected is not called again
    // after the selection was cleared.
    EXPECT_EQ(table.selected_address(), std::nullopt);
    EXPECT_EQ(ui.boxes.last().text, QStringLiteral("Bitte zuerst eine Instanz auswählen."));
}

enum class RefusedCommand { Add, Edit };

class RefusedPublishTest : public InstanceCommandsTest,
                           public ::testing::WithParamInterface<RefusedCommand> {};

// The proxy server refuses: the editor comes back with every value the user entered, not only the
// subdomain, and a second save goes to the publisher again with the same old record.
TEST_P(RefusedPublishTest, TheEditorReopensWithWhatWasEntered) {
    const bool add = GetParam() == RefusedCommand::Add;
    const Instance old_record = sample("Shop", 8081);
    // Name, port, subdomain, autostart and web root all differ from the stored record, so a
    // reopened editor that restored only some of them would fail the comparison.
    Instance entered = sample("Shop neu", 8099);
    entered.proxy_subdomain = "shop";
    entered.autostart = true;
    entered.webroot = "www2";
    if (!add) {
        // A further record in front puts the edited one at index 1, which the second hand-over has
        // to name again.
        store({sample("A", 8080), old_record});
        view.select_id("1");
    }
    const QByteArray before = server_ini();
    editor_answers.push_back(entered);
    add ? commands.add_instance() : commands.edit_instance();
    ASSERT_EQ(publisher.refusals.size(), 1);

    Instance second = entered;
    second.proxy_subdomain = "shop2";
    // Queued before the refusal, because the refusal callback opens the editor and hands over the
    // new entries within the same call.
    editor_answers.push_back(second);
    publisher.refusals[0]();

    ASSERT_EQ(editor_calls.size(), 2);
    EXPECT_EQ(editor_calls[1].title,
              add ? QStringLiteral("Neue Instanz") : QStringLiteral("Instanz bearbeiten"));
    EXPECT_EQ(editor_calls[1].record, entered);
    ASSERT_EQ(publisher.refusals.size(), 2);
    if (add) {
        EXPECT_EQ(publisher.added, (QList<Instance>{entered, second}));
    } else {
        ASSERT_EQ(publisher.edited_calls.size(), 2);
        EXPECT_EQ(publisher.edited_calls[1].index, 1);
        // The second attempt still refers to the record as stored, not to the entries that were
        // refused; the publisher would otherwise compare against something that was never saved.
        EXPECT_EQ(publisher.edited_calls[1].old_record, old_record);
        EXPECT_EQ(publisher.edited_calls[1].edited, second);
    }
    EXPECT_EQ(server_ini(), before);

    // Cancelled after the second refusal: nothing is stored, nothing opens again.
    publisher.refusals[1]();
    // The second refusal opened the editor a third time, and with no answer queued that counts as
    // cancelled. So no third hand-over follows.
    EXPECT_EQ(editor_calls.size(), 3);
    EXPECT_EQ(publisher.refusals.size(), 2);
    EXPECT_EQ(server_ini(), before);
    EXPECT_EQ(instances.size(), add ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedPublishTest,
                         ::testing::Values(RefusedCommand::Add, RefusedCommand::Edit),
                         [](const auto& info) { return info.param == RefusedCommand::Add ? "add" : "edit"; });

TEST_F(InstanceCommandsTest, ARefusalForARecordChangedMeanwhileWarnsInsteadOfReopening) {
    Instance shop = sample("Shop", 8081);
    store({shop});
    view.select_id("0");
    Instance entered = shop;
    entered.proxy_subdomain = "shop";
    editor_answers.push_back(entered);
    commands.edit_instance();
    ASSERT_EQ(publisher.refusals.size(), 1);
    instances[0].port = 9090;  // the import replaced it meanwhile

    publisher.refusals[0]();
    // The entries were made for a record that no longer exists in that form. Reopening the editor
    // could overwrite the imported port 9090, so a warning takes its place and nothing goes to the
    // publisher again.
    EXPECT_EQ(editor_calls.size(), 1);
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Instanz geändert"));
    EXPECT_EQ(publisher.edited_calls.size(), 1);
}

TEST_F(InstanceCommandsTest, SampleWebRootIsOfferedOnTheFirstFreePort) {
    const AppLayout& layout = app.layout();
    // Builds a probe that notes each call and reports every port below first_free as taken. With
    // 8082 it answers taken for 8080 and 8081 and free for 8082. first_free is captured by value
    // because the inner lambda outlives this call.
    const auto taken_below = [this](int first_free) {
        return [this, first_free](const QString& host, int port) {
            probed.append({host, port});
            return port >= first_free;
        };
    };

    // Without the sample folder there is nothing to offer.
    commands.offer_sample_instance(layout, taken_below(8080));
    EXPECT_TRUE(ui.boxes.isEmpty());

    ASSERT_TRUE(QDir().mkpath(resolve_app_path(layout, default_instance_webroot())));
    ui.answers = {false};
    commands.offer_sample_instance(layout, taken_below(8082));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("question"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Erste Instanz"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Es ist noch keine Instanz eingerichtet.\n\nSoll das mitgelieferte "
                             "Beispiel-Webverzeichnis %1 als Instanz 'Anwendung' unter "
                             "http://127.0.0.1:8082 eingerichtet werden?")
                  .arg(default_instance_webroot()));
    // Exactly three probes, counted up from 8080 until one succeeds. The first call above would
    // have added another 8080, so without the sample folder no port was even tried.
    EXPECT_EQ(probed,
              (QList<QPair<QString, int>>{{"127.0.0.1", 8080}, {"127.0.0.1", 8081}, {"127.0.0.1", 8082}}));
    EXPECT_TRUE(instances.isEmpty());
    EXPECT_FALSE(QFile::exists(layout.CONFIG_FILE));

    // No free port among those tried: no question.
    commands.offer_sample_instance(layout, taken_below(70000));
    EXPECT_EQ(ui.boxes.size(), 1);

    // The earlier "No" is not remembered, so the offer comes again. This time no answer is queued
    // and the question counts as accepted.
    commands.offer_sample_instance(layout, taken_below(8080));
    ASSERT_EQ(ui.boxes.size(), 2);
    Instance expected;
    expected.name = "Anwendung";
    expected.webroot = default_instance_webroot();
    expected.host = "127.0.0.1";
    expected.port = 8080;
    expected.proxy_proto = "http";
    // Stored in memory and in server.ini alike, with the probed port 8080 and the other fields at
    // the values set above.
    EXPECT_EQ(instances, QList<Instance>{expected});
    EXPECT_EQ(load_config(layout).instances, QList<Instance>{expected});
    EXPECT_EQ(ui.status, QStringLiteral("Instanz 'Anwendung' eingerichtet: http://127.0.0.1:8080"));
    EXPECT_EQ(view.rows.size(), 1);

    // Once there is an instance, nothing is offered again.
    commands.offer_sample_instance(layout, taken_below(8080));
    EXPECT_EQ(ui.boxes.size(), 2);
}

}  // namespace
