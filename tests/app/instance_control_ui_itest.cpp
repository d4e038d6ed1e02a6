/*
 * Runs real PHP-CGI workers and a real Caddy behind the main window and checks what the user
 * reads, what the worker pool holds and what answers over HTTP. A test saves its instances, opens
 * the window on them and gives commands through the buttons or directly to the instance control.
 * Commands are queued and run on the event loop, so a test waits for them to finish before it
 * checks their result. Delayed work such as the table refresh, the process poll and the second
 * half of a restart sits in a manual scheduler and runs when the test fires it by name.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "app/instance_subsystem.h"
#include "app/ui/main_window.h"
#include "instances/serving_stack.h"
#include "instances/ui/instance_dialog.h"
#include "platform/atomic_text_file.h"
#include "settings/config_store.h"
#include "support/fake_platform.h"
#include "support/instance_commands_done.h"
#include "support/php_cgi_that_ends.h"
#include "support/process_probe.h"
#include "support/recording_ui.h"
#include "support/this_process.h"

#ifndef Q_OS_WIN
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Distinct loopback ports that were free a moment ago (all held at once while they are chosen).
QList<int> free_ports(int count) {
    // The listeners stay open until the function returns, so the system cannot hand out the same
    // port twice within one call.
    std::vector<std::unique_ptr<QTcpServer>> holders;
    QList<int> ports;
    for (int i = 0; i < count; ++i) {
        holders.push_back(std::make_unique<QTcpServer>());
        // Port 0 lets the system choose a free port, which serverPort() then reports.
        holders.back()->listen(QHostAddress::LocalHost, 0);
        ports.append(holders.back()->serverPort());
    }
    return ports;
}

// The window over a provisioned application folder; the database services are switched off so that
// only the instances' servers run. Closing the window at the end stops every server it still runs.
class InstanceControlReal : public ::testing::Test {
  protected:
    InstanceControlReal() : dir(TempAppDir::Runtime::Provisioned) {}

    void SetUp() override {
        REQUIRE_RUNTIME(dir);
        db.database_enabled = false;
        db.phpmyadmin_enabled = false;
    }

    // app is still null when a test ended before it opened the window. Otherwise the servers are
    // stopped through the core first, and the window is destroyed after that.
    void TearDown() override {
        if (app) {
            app->core().on_close(true);
            app.reset();
        }
    }

    // Instances named as given, on free ports, serving the sample web root.
    QList<Instance> instances(const QStringList& names) {
        // All ports come from one call, which is what keeps them distinct.
        const QList<int> ports = free_ports(int(names.size()));
        QList<Instance> list;
        for (int i = 0; i < int(names.size()); ++i) {
            Instance inst;
            inst.name = names[i];
            inst.webroot = QStringLiteral("instances/anwendung/www");
            inst.port = ports[i];
            list.append(inst);
        }
        return list;
    }

    // The configuration must be on disk before the App is built, because the App loads its
    // instances from there.
    void open_window(const QList<Instance>& list) {
        save_config(dir.layout(), list, db);
        app = std::make_unique<App>(dir.layout(), false, platform.services());
    }

    InstanceSubsystem& s() { return app->core().instance_subsystem(); }
    QTreeWidget* tree() { return app->widgets().tree; }
    // Column 6 of the table holds the status text.
    QString status_cell(int row) { return tree()->topLevelItem(row)->text(6); }
    void select(int row) { tree()->topLevelItem(row)->setSelected(true); }
    // The id is stored with the first column as text and equals the index in the instance list, so
    // the second row gives "1". With no selection the result is empty.
    QString selected_id() {
        const QList<QTreeWidgetItem*> items = tree()->selectedItems();
        return items.isEmpty() ? QString() : items.first()->data(0, Qt::UserRole).toString();
    }
    // Reads the port from the current list, so the result changes after an edit. The slash at the
    // end is part of it.
    QString url(int index) {
        return QStringLiteral("http://127.0.0.1:%1/").arg(app->core().instances()[index].port);
    }

    // Starts index and lets the table follow as the 300 ms timer would.
    void start(int index) {
        s().control.start_instance(index);
        ASSERT_TRUE(instance_commands_done(s().control));
        // Expects no box at all, not just none from this start. Tests that provoked a box clear
        // the list before they call start() again.
        ASSERT_TRUE(ui.boxes.isEmpty())
            << ui.boxes.last().title.toStdString() << ": " << ui.boxes.last().text.toStdString();
        ASSERT_TRUE(scheduler.fire(QStringLiteral("refresh_table")));
    }

    // Every process of the pool: with forked workers those first, then their parent.
    QList<qint64> worker_pids(int index) { return s().pool.process_ids(index); }

    // Gives 0 both when there is no Caddy object and when its process has ended, so tests can wait
    // for 0 after killing it.
    qint64 caddy_pid() {
        ServerProcess* caddy = s().caddy.caddy_process();
        return caddy != nullptr && caddy->is_running() ? caddy->pid() : 0;
    }

    TempAppDir dir;
    DbSettings db;
    FakePlatform platform;
    RecordingUi& ui = platform.ui;
    ManualScheduler& scheduler = platform.scheduler;
    // The addresses the program asked the platform to open, in order.
    QStringList& opened = platform.url_opener.urls;
    // Declared last and so destroyed first, while the platform and the folder it works with still
    // exist.
    std::unique_ptr<App> app;
};

// Takes one instance through start, a second start, restart and stop, and compares the status
// line, table, pool and HTTP answer after each.
TEST_F(InstanceControlReal, StartStopAndRestartWithTheirStatusTexts) {
    open_window(instances({"Shop"}));
    select(0);

    app->widgets().start_selected->click();
    ASSERT_TRUE(instance_commands_done(s().control));

    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.status_history,
              (QStringList{"Shop: FastCGI-Worker werden gestartet...", "Shop läuft mit 4 PHP-Workern."}));
    // The refresh is only noted by the manual scheduler; it runs when the test fires it below.
    EXPECT_TRUE(scheduler.history.contains(qMakePair(300, QStringLiteral("refresh_table"))));
    // The row follows the start at once; the later refresh keeps it.
    EXPECT_EQ(status_cell(0), QStringLiteral("Läuft"));
    ASSERT_TRUE(scheduler.fire(QStringLiteral("refresh_table")));
    EXPECT_EQ(status_cell(0), QStringLiteral("Läuft"));
    // The refresh must keep the selection, as the buttons used next act on the selected row.
    EXPECT_EQ(selected_id(), QStringLiteral("0"));
    // The control lists one process for each running instance: the first worker of its pool, the
    // very same object and not a copy.
    ASSERT_EQ(s().control.processes().count(0), 1u);
    EXPECT_EQ(s().control.processes().at(0), s().pool.instance_workers().at(0).front().get());
    const HttpReply page = http_get(url(0));
    EXPECT_EQ(page.status, 200) << page.error.toStdString();
    EXPECT_NE(answering_pid(page.body), 0);

    // A second start must leave the running pool alone and only say so in the status line.
    app->widgets().start_selected->click();
    ASSERT_TRUE(instance_commands_done(s().control));
    EXPECT_EQ(ui.status, QStringLiteral("Shop läuft bereits."));

    // Remembered to prove that the restart brings new processes.
    const QList<qint64> before = worker_pids(0);
    // A restart has two halves: the stop runs now, the start is a delayed call. In between the
    // instance really is stopped, which the next checks look at.
    app->widgets().restart_selected->click();
    ASSERT_TRUE(instance_commands_done(s().control));
    EXPECT_EQ(ui.status, QStringLiteral("Shop wurde gestoppt."));
    EXPECT_EQ(status_cell(0), QStringLiteral("Gestoppt"));
    EXPECT_FALSE(s().pool.has_pool(0));
    // Fires the second half, the start.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("restart_instance")));
    ASSERT_TRUE(instance_commands_done(s().control));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.status, QStringLiteral("Shop läuft mit 4 PHP-Workern."));
    for (qint64 pid : worker_pids(0)) {
        EXPECT_FALSE(before.contains(pid));
    }
    EXPECT_EQ(http_get(url(0)).status, 200);

    // Ports and process ids are read before the stop, because the pool no longer knows them
    // afterwards.
    const QList<int> fcgi_ports = s().pool.instance_fcgi_ports().at(0);
    const QList<qint64> running = worker_pids(0);
    app->widgets().stop_selected->click();
    ASSERT_TRUE(instance_commands_done(s().control));
    EXPECT_EQ(ui.status, QStringLiteral("Shop wurde gestoppt."));
    EXPECT_EQ(status_cell(0), QStringLiteral("Gestoppt"));
    EXPECT_TRUE(s().control.processes().empty());
    for (qint64 pid : running) {
        // A forked worker whose parent has ended is collected by the system: a zombie counts as ended.
        EXPECT_FALSE(process_alive(pid)) << pid;
    }
    // The workers' own FastCGI ports must be released too, not just the port the browser uses.
    for (int port : fcgi_ports) {
        EXPECT_TRUE(port_is_free(QStringLiteral("127.0.0.1"), port)) << port;
    }
    // The last pool is gone, so Caddy is stopped too and nothing serves the port.
    EXPECT_EQ(s().caddy.caddy_process(), nullptr);
    // A status of 0 means that no HTTP answer came at all.
    EXPECT_EQ(http_get(url(0), 2000).status, 0);
}

TEST_F(InstanceControlReal, CommandsWaitForTheirTurnWhileTheWindowGoesOnAndTheButtonsWait) {
    open_window(instances({"A", "B"}));
    select(0);
    // Counts the changes between idle and busy over the whole test.
    QSignalSpy busy(&s().control, &InstanceControl::busy_changed);
    QList<QPushButton*> waiting_buttons{app->widgets().start_selected, app->widgets().stop_selected,
                                        app->widgets().restart_selected, app->widgets().delete_instance};

    app->widgets().start_selected->click();
    // Given to the control directly, since the first click has already disabled the start button.
    s().control.start_instance(1);

    // Both wait on the event loop; the commands that change what runs are disabled meanwhile.
    EXPECT_EQ(ui.status, QStringLiteral("A: FastCGI-Worker werden gestartet..."));
    EXPECT_TRUE(s().control.busy());
    for (QPushButton* button : waiting_buttons) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    // Adding an instance and opening a page do not change what runs, so these buttons stay usable
    // while commands wait.
    EXPECT_TRUE(app->widgets().add_instance->isEnabled());
    EXPECT_TRUE(app->widgets().open_selected->isEnabled());
    ASSERT_TRUE(instance_commands_done(s().control));

    EXPECT_TRUE(ui.boxes.isEmpty());
    // The strict order shows that B's start begins only after A's has reported its result.
    EXPECT_EQ(ui.status_history,
              (QStringList{"A: FastCGI-Worker werden gestartet...", "A läuft mit 4 PHP-Workern.",
                           "B: FastCGI-Worker werden gestartet...", "B läuft mit 4 PHP-Workern."}));
    for (QPushButton* button : waiting_buttons) {
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }
    // One change to busy at the first command and one back after the last: two commands in a row
    // do not make the buttons flicker in between.
    EXPECT_EQ(busy.size(), 2);
    EXPECT_EQ(http_get(url(0)).status, 200);
    EXPECT_EQ(http_get(url(1)).status, 200);
}

// Stops given at once (an import, a row of clicks) let Caddy follow them together: the first one's load
// is under way before the others are given, the rest share one. Each still reports, in its order, and
// only what it stopped is gone.
TEST_F(InstanceControlReal, BurstOfStopsCostsCaddyFewLoadsAndEveryStopReports) {
    const QStringList names{"A", "B", "C", "D", "E", "F", "G", "H"};
    open_window(instances(names));
    for (int index = 0; index < int(names.size()); ++index) {
        start(index);
    }
    // Counts the entries in Caddy's log for calls to its /load address, by which Caddy takes a new
    // configuration.
    const auto loads = [&] {
        return read_text(s().caddy.log_path()).count(QStringLiteral("\"uri\":\"/load\""));
    };
    // The eight starts above have caused loads of their own, so only the difference counts.
    const int loads_before = loads();
    ui.status_history.clear();

    // Seven of the eight are stopped. The last stays up, so Caddy has to keep running and follow
    // the stops by loading instead of being ended.
    const int stopped = int(names.size()) - 1;
    for (int index = 0; index < stopped; ++index) {
        s().control.stop_instance(index);
    }
    ASSERT_TRUE(instance_commands_done(s().control));

    // Seven stops cost two loads: one for A, which was under way already, and one shared by B to
    // G.
    EXPECT_EQ(loads() - loads_before, 2);
    EXPECT_TRUE(ui.boxes.isEmpty());
    QStringList reports;
    for (int index = 0; index < stopped; ++index) {
        reports.append(names[index] + QStringLiteral(" wurde gestoppt."));
        EXPECT_FALSE(s().pool.has_pool(index)) << index;
        // A status of 0 for each stopped address shows that the shared load really covered all of
        // them.
        EXPECT_EQ(http_get(url(index), 1000).status, 0) << index;
    }
    EXPECT_EQ(ui.status_history, reports);
    // The one instance not stopped is served as before.
    EXPECT_EQ(http_get(url(stopped)).status, 200);

    // A stop with a later command on its instance behind it reports before that command runs.
    start(0);
    start(1);
    // Emptied so that the comparison below holds only the reports of the next four commands.
    ui.status_history.clear();
    s().control.stop_instance(0);
    s().control.stop_instance(1);
    s().control.stop_instance(2);
    // B has a stop and a start in the queue. Its stop must be complete and reported before the
    // start begins, while C, stopped earlier, is merely reported as stopped already.
    s().control.start_instance(1);
    ASSERT_TRUE(instance_commands_done(s().control));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.status_history,
              (QStringList{"A wurde gestoppt.", "B wurde gestoppt.", "C ist bereits gestoppt.",
                           "B: FastCGI-Worker werden gestartet...", "B läuft mit 4 PHP-Workern."}));
    EXPECT_EQ(http_get(url(1)).status, 200);
    EXPECT_EQ(http_get(url(0), 1000).status, 0);
}

TEST_F(InstanceControlReal, ClosingDuringAStartLeavesNoServerBehind) {
    open_window(instances({"Shop"}));

    s().control.start_instance(0);
    // Waits only until the workers exist, not until the start is done, so that closing falls in
    // between.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s().pool.has_pool(0); }, 5000));
    // Noted now, because closing empties the pool.
    const QList<qint64> workers = worker_pids(0);
    app->core().on_close(true);

    // Checked without turning the event loop: closing must have dropped the waiting commands and
    // ended the pool before it returned.
    EXPECT_FALSE(s().control.busy());
    EXPECT_FALSE(s().pool.has_pool(0));
    for (qint64 pid : workers) {
        // A forked worker whose parent has ended is collected by the system: a zombie counts as ended.
        EXPECT_FALSE(process_alive(pid)) << pid;
    }
    // What the start would still have done comes to nothing: no Caddy appears afterwards.
    QTest::qWait(LocalCaddyServer::START_CHECK_MS + PhpWorkerPool::START_CHECK_MS);
    // Caddy would have come after the workers in the interrupted start, so its absence shows that
    // the start was not carried on.
    EXPECT_EQ(s().caddy.caddy_process(), nullptr);
    EXPECT_EQ(http_get(url(0), 1000).status, 0);
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(InstanceControlReal, TakenPortIsReportedAndNoWorkerStarts) {
    open_window(instances({"Shop"}));
    // Listens until the test ends, so the port is taken during the whole start.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, quint16(app->core().instances()[0].port)));
    select(0);

    app->widgets().start_selected->click();
    ASSERT_TRUE(instance_commands_done(s().control));

    // Exactly one box: the port is checked before anything is started, so no second failure
    // follows from it.
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Port belegt"));
    EXPECT_EQ(ui.boxes[0].text, port_taken_by_this_process(app->core().instances()[0].port));
    EXPECT_FALSE(s().pool.has_pool(0));
    EXPECT_TRUE(s().control.processes().empty());
    // With no instance running there is nothing to serve, and the refused start must not have
    // brought up Caddy.
    EXPECT_EQ(s().caddy.caddy_process(), nullptr);
    // No worker got as far as writing its start marker.
    EXPECT_FALSE(QFile::exists(dir.layout().LOG_DIR + "/Shop-fcgi.log"));
}

// Caddy holds the port for the running instance; the message names the instance, not Caddy.
TEST_F(InstanceControlReal, PortOfARunningInstanceNamesThatInstance) {
    QList<Instance> list = instances({"Shop", "Blog"});
    // Two instances with the same port can be stored; the clash matters only when the second one
    // is started.
    list[1].port = list[0].port;
    open_window(list);
    start(0);

    s().control.start_instance(1);
    ASSERT_TRUE(instance_commands_done(s().control));

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Port belegt"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Port %1 ist bereits belegt von der Instanz „Shop“ dieses Managers.")
                  .arg(list[0].port));
    // The refused start leaves no workers behind, and the next check shows that the running
    // instance was not disturbed.
    EXPECT_FALSE(s().pool.has_pool(1));
    EXPECT_EQ(http_get(url(0)).status, 200);
}

// Covers a start that fails in its second stage. The workers are up by then and have to be ended
// again, so that neither pool nor process entry remains.
TEST_F(InstanceControlReal, FailureAfterTheWorkersStartedRollsTheStartBack) {
    // A folder that exists but whose name Caddy would read as a placeholder: the workers start, the
    // Caddyfile is refused.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/www/{$HOME}"));
    QList<Instance> list = instances({"Shop"});
    list[0].webroot = QStringLiteral("www/{$HOME}");
    open_window(list);

    s().control.start_instance(0);
    ASSERT_TRUE(instance_commands_done(s().control));

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Start fehlgeschlagen"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Der Webroot-Pfad darf keine geschweiften Klammern { } enthalten."));
    // The failure is told in the box alone; the status line still shows the text of the start.
    EXPECT_EQ(ui.status, QStringLiteral("Shop: FastCGI-Worker werden gestartet..."));
    EXPECT_FALSE(s().pool.has_pool(0));
    EXPECT_TRUE(s().control.processes().empty());
    EXPECT_EQ(s().caddy.caddy_process(), nullptr);
    // With the pool gone, the log is the proof: four start marks show that the workers really ran,
    // and four stop marks that each was ended.
    const QString log = read_text(dir.layout().LOG_DIR + "/Shop-fcgi.log");
    EXPECT_EQ(count_of(log, "--- PHP-CGI Worker \\d Start "), 4);
    EXPECT_EQ(count_of(log, "--- Stop "), 4);
}

// Pools and processes are filed under the index of their instance. Deleting B moves C from 2 to 1,
// and its running workers must move with it without being started again.
TEST_F(InstanceControlReal, DeletingTheSecondOfThreeMovesTheRunningThirdToIndexOne) {
    open_window(instances({"A", "B", "C"}));
    start(2);
    WorkerProcess* first = s().control.processes().at(2);
    // Plain pointers are kept for comparing identity: the renumbering has to carry over the same
    // worker objects, in the same order.
    std::vector<WorkerProcess*> workers;
    for (const auto& worker : s().pool.instance_workers().at(2)) {
        workers.push_back(worker.get());
    }
    const QList<int> ports = s().pool.instance_fcgi_ports().at(2);
    select(1);

    // No answer is queued here, and the deletion goes ahead, so the recording ui answers the
    // question with yes by default.
    app->widgets().delete_instance->click();
    ASSERT_TRUE(instance_commands_done(s().control));

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Instanz 'B' wirklich löschen?"));
    EXPECT_EQ(ui.status, QStringLiteral("Instanz gelöscht."));
    // One pool in total and it sits at index 1: nothing may be left under the old index 2.
    ASSERT_EQ(s().pool.instance_workers().size(), 1u);
    ASSERT_EQ(s().pool.instance_workers().count(1), 1u);
    std::vector<WorkerProcess*> moved;
    for (const auto& worker : s().pool.instance_workers().at(1)) {
        moved.push_back(worker.get());
    }
    EXPECT_EQ(moved, workers);
    // The ports must move along, because Caddy's configuration sends requests to them.
    EXPECT_EQ(s().pool.instance_fcgi_ports().at(1), ports);
    ASSERT_EQ(s().control.processes().size(), 1u);
    EXPECT_EQ(s().control.processes().at(1), first);

    ASSERT_EQ(tree()->topLevelItemCount(), 2);
    EXPECT_EQ(tree()->topLevelItem(1)->text(0), QStringLiteral("C"));
    EXPECT_EQ(status_cell(1), QStringLiteral("Läuft"));
    // The row that took the place of the deleted one is selected now, with its new index as id.
    EXPECT_EQ(selected_id(), QStringLiteral("1"));
    const QList<Instance> stored = load_config(dir.layout()).instances;
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].name, QStringLiteral("C"));
    // Caddy followed the renumbering and still serves the instance.
    EXPECT_EQ(http_get(url(1)).status, 200);

    // The moved instance is the selected one now, and it runs: edit asks first ("Nein" leaves it
    // running and unchanged), delete is refused.
    ui.answers = {false};
    // Refused by the queued "Nein", so no edit dialog opens and the click returns at once.
    app->widgets().edit_instance->click();
    app->widgets().delete_instance->click();
    ASSERT_TRUE(instance_commands_done(s().control));
    // The question for deleting B, the question for editing C and the refusal to delete C make
    // three.
    ASSERT_EQ(ui.boxes.size(), 3);
    EXPECT_EQ(ui.boxes[1].kind, QStringLiteral("question"));
    EXPECT_EQ(ui.boxes[1].title, QStringLiteral("Instanz läuft"));
    EXPECT_EQ(ui.boxes[1].text, QStringLiteral("Die Instanz 'C' läuft.\n\nSoll sie zum Speichern der "
                                               "Änderungen gestoppt und danach wieder gestartet werden?"));
    // Neither click may have stopped the instance.
    EXPECT_TRUE(s().control.is_running(1));
    EXPECT_EQ(ui.boxes[2].title, QStringLiteral("Instanz läuft"));
    EXPECT_EQ(ui.boxes[2].text, QStringLiteral("Bitte die Instanz vor dem Löschen stoppen."));
    EXPECT_EQ(app->core().instances().size(), 2);
}

#ifndef Q_OS_WIN
// other_instance_runs decides whether Caddy has to go on for someone else or must end.
// stopped_before_the_tick decides who finds the dead pool first, the stop button or the regular
// poll.
struct DroppedPoolCase {
    const char* label;
    bool other_instance_runs;
    bool stopped_before_the_tick;
};

void PrintTo(const DroppedPoolCase& c, std::ostream* out) {
    *out << c.label;
}

class DroppedPoolReal : public InstanceControlReal, public ::testing::WithParamInterface<DroppedPoolCase> {};

// Lets a whole pool die and be given up, then checks that pool, table and Caddy agree again, that
// a start with the broken setup fails cleanly, and that a start with the restored one serves.
TEST_P(DroppedPoolReal, CaddyFollowsAndTheStartAfterTheFixServesAgain) {
    const DroppedPoolCase& c = GetParam();
    open_window(instances({"Shop", "Blog"}));
    start(0);
    if (c.other_instance_runs) {
        start(1);
    }
    select(0);
    // Kept to tell a reload, which leaves the process alone, from a restart of Caddy.
    const qint64 caddy = caddy_pid();
    // Read before the next line changes the setup, and written back near the end.
    const QByteArray working_ini = read_all(dir.layout().PHP_INI);
    ASSERT_TRUE(make_php_cgi_end_at_start(dir.layout()));
    // Set up before the workers are killed, so the signal cannot be missed.
    QSignalSpy given_up(&s().pool, &PhpWorkerPool::worker_given_up);

    // Each worker ends once, as after its request quota; every start with the broken php.ini ends at once.
    for (qint64 pid : worker_pids(0)) {
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    }
    // Given up once no process of the pool runs: the workers, or their parent with them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return given_up.count() > 0 && !s().pool.is_running(0); }, 15000));
    // The dead pool is still on file here; either the stop or the poll has to clear it away.
    if (c.stopped_before_the_tick) {
        app->widgets().stop_selected->click();
        ASSERT_TRUE(instance_commands_done(s().control));
        // The user reads that it was stopped already, yet the command must still drop the pool and
        // let Caddy follow, as the checks below demand.
        EXPECT_EQ(ui.status, QStringLiteral("Shop ist bereits gestoppt."));
    } else {
        ASSERT_TRUE(scheduler.fire(QStringLiteral("poll_processes")));
        ASSERT_TRUE(instance_commands_done(s().control));
    }

    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(status_cell(0), QStringLiteral("Gestoppt"));
    EXPECT_FALSE(s().pool.has_pool(0));
    EXPECT_EQ(s().control.processes().count(0), 0u);
    const QString log = read_text(dir.layout().LOG_DIR + "/Shop-fcgi.log");
    // One line for the whole pool, not one per worker. The pattern leaves the text after
    // "aufgegeben" open up to the colon and requires all four workers with three short runs in a
    // row.
    EXPECT_EQ(count_of(log,
                       "\n--- PHP-CGI-Worker aufgegeben [^\n]*: Worker 1, 2, 3, 4: 3-mal in Folge kurz "
                       "nach dem Start beendet; die Instanz ist gestoppt ---\n"),
              1)
        << log.toStdString();
    // Nothing serves the dropped instance's address any more; the other one is served on by a reload.
    EXPECT_EQ(http_get(url(0), 2000).status, 0);
    if (c.other_instance_runs) {
        // The same process id means that Caddy took the change by a reload and did not interrupt
        // the other instance.
        EXPECT_EQ(caddy_pid(), caddy);
        EXPECT_EQ(http_get(url(1)).status, 200);
    } else {
        // No pool is left, so Caddy must have been stopped.
        EXPECT_EQ(s().caddy.caddy_process(), nullptr);
    }

    // Before the fix the start gets as far as the workers, so the port was found free.
    s().control.start_instance(0);
    ASSERT_TRUE(instance_commands_done(s().control));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Start fehlgeschlagen"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Mindestens ein PHP-CGI-Worker wurde direkt wieder beendet."));
    // Cleared because start() below accepts no box at all, not even an earlier one.
    ui.boxes.clear();

    // Puts the working php.ini back. The instance must then start normally, with nothing left over
    // from the time it was given up.
    write_file_atomically(dir.layout().PHP_INI, working_ini);
    start(0);
    EXPECT_EQ(status_cell(0), QStringLiteral("Läuft"));
    const HttpReply page = http_get(url(0));
    EXPECT_EQ(page.status, 200) << page.error.toStdString();
    if (c.other_instance_runs) {
        EXPECT_EQ(http_get(url(1)).status, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DroppedPoolReal,
                         ::testing::Values(DroppedPoolCase{"last_pool_at_the_tick", false, false},
                                           DroppedPoolCase{"beside_a_running_instance", true, false},
                                           DroppedPoolCase{"stopped_before_the_tick", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A worker that dies once is replaced by the pool itself. The poll that follows must see a running
// instance and not drop it.
TEST_F(InstanceControlReal, WorkerStartedAgainByThePoolCountsAsAlive) {
    open_window(instances({"Shop"}));
    start(0);
    // The object stays and gets a new process, so the pointer can be compared after the restart
    // while the process id has to change.
    WorkerProcess* first = s().control.processes().at(0);
    const qint64 old_pid = first->pid();
    QSignalSpy restarted(&s().pool, &PhpWorkerPool::worker_restarted);

    ASSERT_EQ(::kill(static_cast<pid_t>(old_pid), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return restarted.count() == 1; }, 5000));
    // The poll runs after the replacement has been reported, which is when it could wrongly take
    // the instance for stopped.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("poll_processes")));
    ASSERT_TRUE(instance_commands_done(s().control));

    // The signal may come before all workers are back, so the full count of four is awaited.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s().pool.worker_pids(0).size() == 4; }, 30000))
        << s().pool.worker_pids(0).size();
    EXPECT_EQ(s().control.processes().at(0), first);
    EXPECT_NE(first->pid(), old_pid);
    EXPECT_EQ(status_cell(0), QStringLiteral("Läuft"));
    EXPECT_EQ(http_get(url(0)).status, 200);
}

// The workers survive here and only the web server in front of them dies, so the repair must start
// Caddy alone.
TEST_F(InstanceControlReal, CaddyKilledFromOutsideIsStartedAgainBySupervision) {
    open_window(instances({"A", "B"}));
    start(0);
    const qint64 first_caddy = caddy_pid();
    ASSERT_NE(first_caddy, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(first_caddy), SIGKILL), 0);
    // The kill takes effect outside the program; the event loop has to turn before the end of the
    // process is noticed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return caddy_pid() == 0; }, 5000));

    // The tick notices the outage, shows it in the table and starts Caddy again at once.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("poll_processes")));
    // The outage is visible directly after the tick, while the new start still waits in the queue.
    EXPECT_TRUE(s().control.caddy_outage());
    EXPECT_EQ(status_cell(0), QStringLiteral("Caddy ausgefallen"));
    ASSERT_TRUE(instance_commands_done(s().control));

    // A repair that succeeds is told in the status line only.
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.status, QStringLiteral("Caddy war ausgefallen und wurde neu gestartet."));
    EXPECT_FALSE(s().control.caddy_outage());
    EXPECT_EQ(status_cell(0), QStringLiteral("Läuft"));
    EXPECT_NE(caddy_pid(), 0);
    // A different id proves that this is a new process and not the old one still listed.
    EXPECT_NE(caddy_pid(), first_caddy);
    EXPECT_EQ(http_get(url(0)).status, 200);

    // A start after the repair must add its instance and keep the first one served.
    start(1);
    EXPECT_EQ(http_get(url(0)).status, 200);
    EXPECT_EQ(http_get(url(1)).status, 200);
}

// Replaces Caddy by a program that fails at once, lets the supervision use up its tries, and then
// checks that it stays quiet until a start brings the real program back.
TEST_F(InstanceControlReal, CaddyThatCannotBeStartedAgainIsGivenUpWithOneBoxUntilTheNextStart) {
    open_window(instances({"A", "B"}));
    start(0);
    // From now on every Caddy run ends at once.
    const QString caddy_program = dir.layout().CADDY_EXE;
    // Resolved while the entry still exists, so that the real program can be linked back at the
    // end.
    const QString real_caddy = QFileInfo(caddy_program).canonicalFilePath();
    ASSERT_TRUE(QFile::remove(caddy_program));
    // The word on the error output is searched for in the box later, which shows that Caddy's own
    // message reaches the user.
    write_file_atomically(caddy_program, "#!/bin/sh\necho kaputt >&2\nexit 1\n");
    // The shell has to read the script as well as run it.
    ASSERT_TRUE(QFile(caddy_program).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ASSERT_EQ(::kill(static_cast<pid_t>(caddy_pid()), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return caddy_pid() == 0; }, 5000));

    // Three tries, 2 s and 4 s apart; ticks in between try nothing.
    QElapsedTimer elapsed;
    elapsed.start();
    // Ticks about every 200 ms until the box appears. The limit of 20 s ends the loop if it never
    // does, and the count of boxes below then fails.
    while (ui.boxes.isEmpty() && elapsed.elapsed() < 20000) {
        ASSERT_TRUE(scheduler.fire(QStringLiteral("poll_processes")));
        ASSERT_TRUE(instance_commands_done(s().control));
        QTest::qWait(200);
    }
    // Three tries have two pauses between them. Even if the second were no longer than the first,
    // twice the basic pause must have passed.
    EXPECT_GE(elapsed.elapsed(), 2 * InstanceControl::CADDY_RESTART_BACKOFF_MS);
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Caddy ausgefallen"));
    EXPECT_TRUE(ui.boxes[0].text.startsWith(
        QStringLiteral("Caddy ist ausgefallen und ließ sich 3-mal nicht wieder starten.")))
        << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("kaputt"))) << ui.boxes[0].text.toStdString();
    EXPECT_EQ(ui.status, QStringLiteral("Caddy ist ausgefallen; die Instanzen sind nicht erreichbar."));
    EXPECT_EQ(status_cell(0), QStringLiteral("Caddy ausgefallen"));
    // After giving up, a tick must not queue another try, so the control stays idle and the number
    // of boxes remains one.
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(scheduler.fire(QStringLiteral("poll_processes")));
        EXPECT_FALSE(s().control.busy());
    }
    EXPECT_EQ(ui.boxes.size(), 1);

    // The next start brings Caddy back with every running instance.
    ui.boxes.clear();
    ASSERT_TRUE(QFile::remove(caddy_program));
    ASSERT_TRUE(QFile::link(real_caddy, caddy_program));
    // B is started although A was the one cut off: A's workers still run, and the new Caddy has to
    // serve both.
    start(1);
    EXPECT_FALSE(s().control.caddy_outage());
    EXPECT_EQ(http_get(url(0)).status, 200);
    EXPECT_EQ(http_get(url(1)).status, 200);
}
#endif

TEST_F(InstanceControlReal, InstanceOnAnIpv6LiteralStartsAndIsServedThere) {
    QTcpServer holder;
    // instances() looks for free ports on IPv4 only, so a free one on ::1 is found separately
    // here.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHostIPv6, 0));
    QList<Instance> list = instances({"Shop"});
    list[0].host = QStringLiteral("::1");
    list[0].port = holder.serverPort();
    // Released before the start, which would otherwise report the port as taken.
    holder.close();
    open_window(list);
    select(0);

    start(0);
    app->widgets().open_selected->click();

    ASSERT_EQ(opened.size(), 1);
    // In an address with a port, an IPv6 literal needs brackets: host ::1 becomes [::1].
    EXPECT_EQ(opened[0], QStringLiteral("http://[::1]:%1").arg(list[0].port));
    // The opened address has no path, so the slash is added for the request.
    const HttpReply page = http_get(opened[0] + u'/');
    EXPECT_EQ(page.status, 200) << page.error.toStdString();

    // Taken on its own address, the port is reported as such.
    app->widgets().stop_selected->click();
    ASSERT_TRUE(instance_commands_done(s().control));
    // Taken again only after the stop has finished, as Caddy held the port until then. The check
    // must look at ::1, because this holder does not listen on IPv4.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHostIPv6, quint16(list[0].port)));
    s().control.start_instance(0);
    ASSERT_TRUE(instance_commands_done(s().control));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Port belegt"));
}

TEST_F(InstanceControlReal, AutostartInstancesStartAt1000And1250Milliseconds) {
    // B stays without autostart, to show that it is left out and takes no place in the time steps.
    QList<Instance> list = instances({"A", "B", "C"});
    list[0].autostart = true;
    list[2].autostart = true;
    open_window(list);
    ASSERT_TRUE(scheduler.history.contains(qMakePair(500, QStringLiteral("start_autostart_services"))));
    // Emptied so that only the calls added by the autostart step are compared.
    scheduler.history.clear();

    ASSERT_TRUE(scheduler.fire(QStringLiteral("start_autostart_services")));

    // Counted from the autostart step at 500 ms: 500 and 750 ms later.
    EXPECT_EQ(scheduler.history,
              (QList<QPair<int, QString>>{{500, "start_instance"}, {750, "start_instance"}}));
    // Fires until no start is pending. The two delays of 500 and 750 ms, counted from 500 ms, give
    // the 1000 and 1250 ms of the test's name.
    while (scheduler.fire(QStringLiteral("start_instance"))) {
    }
    ASSERT_TRUE(instance_commands_done(s().control));
    EXPECT_TRUE(ui.boxes.isEmpty());
    // Indexes 0 and 2 are A and C.
    EXPECT_EQ(s().control.running_instances(), (QList<int>{0, 2}));
    // Each start leaves a refresh behind; all are run before the table is read.
    while (scheduler.fire(QStringLiteral("refresh_table"))) {
    }
    EXPECT_EQ(status_cell(0), QStringLiteral("Läuft"));
    EXPECT_EQ(status_cell(1), QStringLiteral("Gestoppt"));
    EXPECT_EQ(status_cell(2), QStringLiteral("Läuft"));
    EXPECT_EQ(http_get(url(0)).status, 200);
    EXPECT_EQ(http_get(url(2)).status, 200);
}

// The first and last of three instances cannot start. Their messages are collected into one box,
// and the one between them must start all the same.
TEST_F(InstanceControlReal, AutostartReportsEveryTakenPortInOneBox) {
    QList<Instance> list = instances({"A", "B", "C"});
    for (Instance& inst : list) {
        inst.autostart = true;
    }
    QTcpServer holder_a;
    QTcpServer holder_c;
    ASSERT_TRUE(holder_a.listen(QHostAddress::LocalHost, quint16(list[0].port)));
    // Listens on all addresses and not just on loopback, which blocks the instance's port as well.
    ASSERT_TRUE(holder_c.listen(QHostAddress::Any, quint16(list[2].port)));
    open_window(list);

    ASSERT_TRUE(scheduler.fire(QStringLiteral("start_autostart_services")));
    while (scheduler.fire(QStringLiteral("start_instance"))) {
        // Each start is finished before the next is fired, so the collecting has to last across
        // separate commands.
        ASSERT_TRUE(instance_commands_done(s().control));
    }

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Port belegt"));
    EXPECT_EQ(
        ui.boxes[0].text,
        QStringLiteral("Beim Start des Managers wurden Instanzen nicht gestartet, weil ihr Port belegt ist:"
                       "\n\n„A“: %1\n„C“: %2")
            .arg(port_taken_by_this_process(list[0].port), port_taken_by_this_process(list[2].port)));
    // Index 1 is B, the one whose port was free.
    EXPECT_EQ(s().control.running_instances(), QList<int>{1});
    EXPECT_EQ(http_get(url(1)).status, 200);
}

// The window's close button and the tray's "Beenden" ask the same question while an instance runs.
struct CloseWay {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the cases capture nothing.
    void (*close)(App& app);
};

class ClosingWithARunningInstance : public InstanceControlReal,
                                    public ::testing::WithParamInterface<CloseWay> {};

// Closes twice in the same way, first answered with "Nein", then with "Ja". The refusal must leave
// the program in a state in which it can still be closed.
TEST_P(ClosingWithARunningInstance, AsksAndNoLeavesEverythingRunning) {
    open_window(instances({"Shop"}));
    start(0);
    // Compared after the refusal: the same ids mean that nothing was stopped and started again
    // behind the question.
    const QList<qint64> workers = worker_pids(0);
    const qint64 caddy = caddy_pid();
    ui.answers = {false};

    GetParam().close(*app);

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("question"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Beenden"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Es laufen noch PHP-Instanzen.\n\nAlle stoppen und Programm beenden?"));
    // The shutdown must not even have begun, since a start or stop given later would depend on
    // that.
    EXPECT_FALSE(app->core().shutdown_started());
    EXPECT_EQ(worker_pids(0), workers);
    EXPECT_TRUE(s().control.is_running(0));
    EXPECT_EQ(caddy_pid(), caddy);
    EXPECT_EQ(http_get(url(0)).status, 200);

    // "Ja" stops the instance and Caddy.
    ui.answers = {true};
    GetParam().close(*app);
    EXPECT_TRUE(app->core().shutdown_started());
    // Workers and Caddy are gone as soon as the call returns, so nothing outlives the program.
    EXPECT_FALSE(s().pool.has_pool(0));
    EXPECT_EQ(s().caddy.caddy_process(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingWithARunningInstance,
                         ::testing::Values(CloseWay{"window", [](App& app) { app.close(); }},
                                           CloseWay{"tray", [](App& app) { app.exit_from_tray(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceControlReal, SampleInstanceFromTheEditorStartsOpensStopsAndShowsItsLog) {
    // Starts with an empty list, so the instance comes wholly from the editor.
    open_window({});
    app->show();
    const int port = free_ports(1).first();
    // Queued before the click: the callback runs in the dialog's own event loop, while the click
    // below waits for the dialog to close.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<InstanceDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Just name and port are entered. The other fields keep what the dialog offers, and with
        // those values the instance has to start and serve.
        dialog->findChild<QLineEdit*>("name")->setText("Anwendung");
        dialog->findChild<QLineEdit*>("port")->setText(QString::number(port));
        QTest::mouseClick(dialog->findChild<QPushButton*>("save"), Qt::LeftButton);
    });
    app->widgets().add_instance->click();
    ASSERT_EQ(app->core().instances().size(), 1);
    select(0);

    // Before the first start there is no log file, so the button explains this in a box and opens
    // nothing.
    app->widgets().open_log->click();
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Für diese Instanz existiert noch kein Log."));

    app->widgets().start_selected->click();
    ASSERT_TRUE(instance_commands_done(s().control));
    // Still the one box from the log button; the start has added none.
    ASSERT_EQ(ui.boxes.size(), 1);
    app->widgets().open_selected->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QStringLiteral("http://127.0.0.1:%1").arg(port));
    const HttpReply page = http_get(opened[0]);
    EXPECT_EQ(page.status, 200) << page.error.toStdString();

    app->widgets().stop_selected->click();
    ASSERT_TRUE(instance_commands_done(s().control));
    EXPECT_EQ(ui.status, QStringLiteral("Anwendung wurde gestoppt."));
    app->widgets().open_log->click();
    // The second opened entry is the log, after the page opened above.
    ASSERT_EQ(opened.size(), 2);
    // The log is passed on as a file address, so it is turned back into a path for the comparison
    // and for reading.
    const QString log = QUrl(opened[1]).toLocalFile();
    EXPECT_EQ(log, dir.layout().LOG_DIR + "/Anwendung-fcgi.log");
    // One start mark and one stop mark for each of the four workers, from a single run.
    EXPECT_EQ(count_of(read_text(log), "--- PHP-CGI Worker \\d Start "), 4);
    EXPECT_EQ(count_of(read_text(log), "--- Stop "), 4);
}

// "Bearbeiten" on a running instance, answered "Ja": it is stopped, the new port saved, and it serves
// from the new port.
TEST_F(InstanceControlReal, EditingARunningInstanceStopsSavesAndStartsItAgain) {
    open_window(instances({"Shop"}));
    app->show();
    start(0);
    select(0);
    // Kept as text now, because url() would give the new port after the edit.
    const QString old_url = url(0);
    const int new_port = free_ports(1).first();
    // Answers the question whether the running instance may be stopped for saving.
    ui.answers = {true};
    // The edit dialog opens inside the click below, so the change of the port is queued first.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<InstanceDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("port")->setText(QString::number(new_port));
        QTest::mouseClick(dialog->findChild<QPushButton*>("save"), Qt::LeftButton);
    });
    // Drops the messages of the first start, so the history below belongs to the edit alone.
    ui.status_history.clear();

    app->widgets().edit_instance->click();
    ASSERT_TRUE(instance_commands_done(s().control));

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("question"));
    // The order is the point: the new port is saved only after the stop is complete, and the start
    // follows the saving.
    EXPECT_EQ(ui.status_history,
              (QStringList{"Shop wird für das Speichern gestoppt...", "Shop wurde gestoppt.",
                           "Instanz gespeichert.", "Shop: FastCGI-Worker werden gestartet...",
                           "Shop läuft mit 4 PHP-Workern."}));
    EXPECT_EQ(load_config(dir.layout()).instances.at(0).port, new_port);
    EXPECT_TRUE(s().control.is_running(0));
    EXPECT_EQ(status_cell(0), QStringLiteral("Läuft"));
    const HttpReply page = http_get(url(0));
    EXPECT_EQ(page.status, 200) << page.error.toStdString();
    // Nothing may go on serving the instance under its former port.
    EXPECT_NE(http_get(old_url).status, 200);
}

// The first start, without server.ini: the sample web root is offered on a free port and, once added,
// serves.
TEST_F(InstanceControlReal, FirstStartOffersTheSampleWebRootAsAnInstance) {
    // Occupies the first port the offer would try, so that it has to move on to another.
    QTcpServer holder;
    // Listening fails if some other program has the port already. The check on the chosen port
    // further down is made only if it succeeded.
    const bool held = holder.listen(QHostAddress::LocalHost, InstanceCommands::SAMPLE_FIRST_PORT);
    // No configuration is saved beforehand, which is what makes this a first start.
    app = std::make_unique<App>(dir.layout(), false, platform.services());
    ASSERT_TRUE(
        scheduler.history.contains(qMakePair(App::SAMPLE_OFFER_MS, QStringLiteral("offer_sample_instance"))));
    // The offer is a question; this accepts it.
    ui.answers = {true};

    ASSERT_TRUE(scheduler.fire(QStringLiteral("offer_sample_instance")));

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Erste Instanz"));
    ASSERT_EQ(app->core().instances().size(), 1);
    // Copied from the running program, to be compared with what was written to disk.
    const Instance sample = app->core().instances()[0];
    EXPECT_EQ(sample.name, QStringLiteral("Anwendung"));
    if (held) {
        EXPECT_NE(sample.port, InstanceCommands::SAMPLE_FIRST_PORT);
    }
    // The question must name the address with the chosen port; chopped(1) removes the slash that
    // url() puts at the end.
    EXPECT_TRUE(ui.boxes[0].text.contains(url(0).chopped(1))) << ui.boxes[0].text.toStdString();
    EXPECT_EQ(load_config(dir.layout()).instances, QList<Instance>{sample});
    // start() expects an empty list of boxes, and the offer has left one.
    ui.boxes.clear();
    start(0);
    EXPECT_EQ(http_get(url(0)).status, 200);
}

}  // namespace
