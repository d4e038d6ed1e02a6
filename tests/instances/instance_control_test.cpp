/*
 * Drives the fixture's control object through start, stop, restart, autostart, opening and
 * polling, and checks what the user would notice. A test lays out files and instances, sets the
 * answer of the port probe where it matters, gives a command and then reads what was recorded:
 * message boxes, status texts, probed ports, opened URLs, timers and runner requests. Start, stop
 * and restart finish later than the call, so instance_commands_done has to succeed before those
 * records are read. Two parameterized suites cover the order of the start checks and the treatment
 * of host addresses.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QUrl>

#include "instances/instance_logic_fixture.h"
#include "instances/safe_name.h"
#include "platform/app_error.h"
#include "support/instance_commands_done.h"

namespace {

void write_file(const QString& path, const QByteArray& content = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Adds helpers that satisfy the start checks, so that a test can pick the one point where a start
// should end.
class InstanceControlTest : public InstanceLogicTest {
  protected:
    // Stand-ins for the two programs: the start checks only look whether they are there.
    void provide_programs() {
        write_file(app.layout().CADDY_EXE);
        write_file(app.layout().PHP_CGI_EXE);
    }

    // Appends the instance, creates its webroot so that the webroot check passes, and refreshes
    // the table last, when the instance is already in the list. A test that needs a missing
    // webroot appends to the list directly instead.
    void add(const Instance& inst) {
        instances.append(inst);
        QDir().mkpath(app.path() + "/" + inst.webroot);
        table.refresh_table();
    }
};

// The four flags say which conditions are met, in the order in which the start checks them. The
// title is the expected box title and also the key for the expected text.
struct StartCheck {
    const char* label;
    bool caddy;
    bool php_cgi;
    bool webroot;
    bool port_free;
    const char* title;
};

// Failure messages name the case.
void PrintTo(const StartCheck& c, std::ostream* out) {
    *out << c.label;
}

class StartCheckTest : public InstanceControlTest, public ::testing::WithParamInterface<StartCheck> {};

// Each case meets one condition more than the case before it, and all later ones stay unmet. With
// caddy_missing all four conditions fail, yet exactly one box may appear, which shows that the
// first failure ends the start.
TEST_P(StartCheckTest, FirstFailingCheckEndsTheStartWithItsMessage) {
    const StartCheck& c = GetParam();
    if (c.caddy) {
        write_file(app.layout().CADDY_EXE);
    }
    if (c.php_cgi) {
        write_file(app.layout().PHP_CGI_EXE);
    }
    Instance inst = sample("Shop", 8123);
    inst.webroot = "sites/shop";
    // Not done through add, which would create the webroot and spoil the webroot_missing case.
    instances.append(inst);
    if (c.webroot) {
        QDir().mkpath(app.path() + "/sites/shop");
    }
    port_free = c.port_free;

    control.start_instance(0);
    ASSERT_TRUE(instance_commands_done(control));

    const AppLayout& layout = app.layout();
    // A title without an entry yields an empty string, so a mistyped title in a case fails the
    // text comparison instead of passing unnoticed.
    const QMap<QString, QString> texts = {
        {"Caddy nicht gefunden", caddy_not_found_message(layout)},
        {"PHP FastCGI nicht gefunden",
         QStringLiteral("%1 wurde nicht gefunden.\n\nErwarteter Pfad:\n%2")
             .arg(QFileInfo(layout.PHP_CGI_EXE).fileName(), QDir::toNativeSeparators(layout.PHP_CGI_EXE))},
        {"Fehler", QStringLiteral("Webroot nicht gefunden:\n%1\n\nGespeichert ist: sites/shop")
                       .arg(QDir::toNativeSeparators(app.path() + "/sites/shop"))},
        {"Port belegt", QStringLiteral("Port 8123 scheint bereits belegt zu sein.")},
    };
    // Must stop the test on a mismatch, since the next lines index the first box.
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(ui.boxes[0].text, texts.value(QString::fromUtf8(c.title)));
    // The port is probed only once the files are found; nothing is started and no status is set.
    EXPECT_EQ(probed.size(), c.caddy && c.php_cgi && c.webroot ? 1 : 0);
    EXPECT_TRUE(ui.status_history.isEmpty());
    EXPECT_FALSE(pool.has_pool(0));
    EXPECT_TRUE(control.processes().empty());
    EXPECT_TRUE(runner.requests.isEmpty());
}

// The label becomes the last part of the test name, so it has to be unique within the suite and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartCheckTest,
    ::testing::Values(StartCheck{"caddy_missing", false, false, false, false, "Caddy nicht gefunden"},
                      StartCheck{"php_cgi_missing", true, false, false, false, "PHP FastCGI nicht gefunden"},
                      StartCheck{"webroot_missing", true, true, false, false, "Fehler"},
                      StartCheck{"port_taken", true, true, true, false, "Port belegt"}),
    [](const auto& info) { return std::string(info.param.label); });

// Pairs a configured host with the host expected in the port probe and the URL expected when the
// instance is opened.
struct HostCase {
    const char* label;
    const char* host;
    const char* probed_host;
    const char* url;
};

// Failure messages name the case.
void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.label;
}

class HostTest : public InstanceControlTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostTest, EveryInterfaceIsProbedAndOpenedAsLoopback) {
    provide_programs();
    Instance inst = sample("Shop", 8080);
    inst.host = GetParam().host;
    add(inst);
    // A taken port ends the start right after the probe was recorded, so nothing is launched and
    // the URL is then opened for a stopped instance.
    port_free = false;

    control.start_instance(0);
    ASSERT_TRUE(instance_commands_done(control));
    view.select_id("0");
    control.open_selected();

    ASSERT_EQ(probed.size(), 1);
    EXPECT_EQ(probed[0], qMakePair(QString::fromUtf8(GetParam().probed_host), 8080));
    EXPECT_EQ(opened, QStringList{QString::fromUtf8(GetParam().url)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostTest,
    ::testing::Values(HostCase{"any_ipv4", "0.0.0.0", "127.0.0.1", "http://127.0.0.1:8080"},
                      HostCase{"any_ipv6", "::", "127.0.0.1", "http://127.0.0.1:8080"},
                      HostCase{"empty", "", "127.0.0.1", "http://127.0.0.1:8080"},
                      HostCase{"loopback", "127.0.0.1", "127.0.0.1", "http://127.0.0.1:8080"},
                      HostCase{"other_loopback", "127.0.0.2", "127.0.0.2", "http://127.0.0.2:8080"},
                      HostCase{"name", "localhost", "localhost", "http://localhost:8080"},
                      HostCase{"ipv6_literal", "::1", "::1", "http://[::1]:8080"}),
    [](const auto& info) { return std::string(info.param.label); });

// An exception from the probe must not escape the command. Its text reaches the box unchanged,
// under the general start failure title and not the one for a taken port.
TEST_F(InstanceControlTest, ProbeThatCannotResolveTheHostEndsTheStart) {
    provide_programs();
    add(sample("Shop"));
    probe = [](const QString&, int) -> bool {
        throw AppError(QStringLiteral("Die Adresse ::1 kann nicht aufgelöst werden."));
    };
    control.start_instance(0);
    ASSERT_TRUE(instance_commands_done(control));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Start fehlgeschlagen"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Die Adresse ::1 kann nicht aufgelöst werden."));
    EXPECT_FALSE(pool.has_pool(0));
}

// With a known holder the message states name and PID; the port_taken case above sets no holder
// and gets the more cautious wording.
TEST_F(InstanceControlTest, TakenPortNamesTheProcessThatHoldsIt) {
    provide_programs();
    add(sample("Shop", 8085));
    port_free = false;
    port_holder = PortOwner{1234, QStringLiteral("nginx")};
    control.start_instance(0);
    ASSERT_TRUE(instance_commands_done(control));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Port belegt"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Port 8085 ist bereits belegt von nginx (PID 1234)."));
}

// The autostart's starts come one timer after the other, so the commands are through in between; the
// port conflicts wait for the last announced start and come in one box after it, other failures as
// they happen. A start the user gives meanwhile reports its own conflict at once.
TEST_F(InstanceControlTest, AutostartShowsItsPortConflictsInOneBoxAfterItsLastStart) {
    provide_programs();
    add(sample("Shop", 8085));
    add(sample("Blog", 8086));
    Instance lost = sample("Wiki", 8087);
    // This directory is never created, so the third start fails at the webroot check, before its
    // port matters. That gives the round a failure which is not a port conflict.
    lost.webroot = QStringLiteral("missing");
    instances.append(lost);
    port_holder = PortOwner{1234, QStringLiteral("nginx")};
    probe = [](const QString&, int port) { return port != 8085 && port != 8086; };

    // Notes how many boxes were open each time the control became idle, which later shows on which
    // side of that moment the collected box appeared.
    QList<qsizetype> boxes_when_idle;
    QObject::connect(&control, &InstanceControl::busy_changed, [&](bool busy) {
        if (!busy) {
            boxes_when_idle.append(ui.boxes.size());
        }
    });

    // Announces three starts. The three autostart_instance calls below use them up; the
    // start_instance call in between does not count.
    control.begin_autostart(3);
    control.autostart_instance(0);
    ASSERT_TRUE(instance_commands_done(control));
    // Shop's conflict is held back because two announced starts are still to come.
    EXPECT_TRUE(ui.boxes.isEmpty());
    control.start_instance(1);
    ASSERT_TRUE(instance_commands_done(control));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Port 8086 ist bereits belegt von nginx (PID 1234)."));
    control.autostart_instance(1);
    control.autostart_instance(2);
    ASSERT_TRUE(instance_commands_done(control));

    // In order: Blog's conflict from the user's own start, Wiki's missing webroot, then the
    // collected box. Blog is listed there again because its autostart met the same taken port.
    ASSERT_EQ(ui.boxes.size(), 3);
    EXPECT_EQ(ui.boxes[1].title, QStringLiteral("Fehler"));
    EXPECT_EQ(ui.boxes[2].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[2].title, QStringLiteral("Port belegt"));
    EXPECT_EQ(
        ui.boxes[2].text,
        QStringLiteral("Beim Start des Managers wurden Instanzen nicht gestartet, weil ihr Port belegt "
                       "ist:\n\n„Shop“: Port 8085 ist bereits belegt von nginx (PID 1234).\n„Blog“: Port "
                       "8086 ist bereits belegt von nginx (PID 1234)."));
    // The box opens once the window's buttons are enabled again.
    EXPECT_EQ(boxes_when_idle.last(), 2);
    EXPECT_FALSE(pool.has_pool(0));
    EXPECT_FALSE(pool.has_pool(1));

    // The round is over: the next start shows its conflict on its own.
    control.autostart_instance(0);
    ASSERT_TRUE(instance_commands_done(control));
    ASSERT_EQ(ui.boxes.size(), 4);
    EXPECT_EQ(ui.boxes[3].text, QStringLiteral("Port 8085 ist bereits belegt von nginx (PID 1234)."));
}

#ifndef Q_OS_WIN
TEST_F(InstanceControlTest, FailedPoolStartIsCleanedUpAndReported) {
    provide_programs();
    // A php-cgi that leaves at once: the pool start fails after its workers were launched.
    write_file(app.layout().PHP_CGI_EXE, "#!/bin/sh\nexit 1\n");
    // A freshly written file is not executable; the script needs the execute right to be launched
    // and the read right for the shell to load it.
    QFile(app.layout().PHP_CGI_EXE).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    add(sample("Shop"));

    control.start_instance(0);
    ASSERT_TRUE(instance_commands_done(control));

    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Start fehlgeschlagen"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Mindestens ein PHP-CGI-Worker wurde direkt wieder beendet."));
    // The last progress text stays in place: the failure is reported by the box alone.
    EXPECT_EQ(ui.status, QStringLiteral("Shop: FastCGI-Worker werden gestartet..."));
    EXPECT_FALSE(pool.has_pool(0));
    EXPECT_TRUE(control.processes().empty());
    EXPECT_TRUE(timers.isEmpty());
}
#endif

// The list is empty, so even index 0 is out of range. Both commands still have to complete,
// without a box or a status text.
TEST_F(InstanceControlTest, StartOutsideTheListDoesNothing) {
    control.start_instance(0);
    ASSERT_TRUE(instance_commands_done(control));
    control.stop_instance(3);
    ASSERT_TRUE(instance_commands_done(control));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_TRUE(ui.status_history.isEmpty());
}

TEST_F(InstanceControlTest, StopOfAStoppedInstanceLeavesCaddyAlone) {
    add(sample("Shop"));
    // Taken after add, which refreshes the table itself, so that only the refresh caused by the
    // stop is counted.
    const int fills = view.fills;
    control.stop_instance(0);
    ASSERT_TRUE(instance_commands_done(control));
    EXPECT_EQ(ui.status, QStringLiteral("Shop ist bereits gestoppt."));
    EXPECT_EQ(view.fills, fills + 1);
    EXPECT_TRUE(runner.requests.isEmpty());
    EXPECT_TRUE(ui.boxes.isEmpty());
}

// No programs are provided on purpose: the delayed start then ends at the Caddy check, and that
// box proves the start was really attempted. The fixture records the timer, so the test fires it
// by name instead of waiting 250 ms.
TEST_F(InstanceControlTest, RestartOfAStoppedInstanceReportsAndStartsLater) {
    add(sample("Shop"));
    view.select_id("0");

    control.restart_selected();
    ASSERT_TRUE(instance_commands_done(control));

    EXPECT_EQ(ui.status, QStringLiteral("Shop ist bereits gestoppt."));
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0].delay_ms, 250);
    EXPECT_TRUE(ui.boxes.isEmpty());
    // The start comes with the timer; here it stops at the first check.
    ASSERT_TRUE(fire("restart_instance"));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Caddy nicht gefunden"));
}

TEST_F(InstanceControlTest, LogIsOpenedByItsFileUrlOnceItExists) {
    add(sample("Mein Shop/1"));
    view.select_id("0");

    control.open_log();
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("info"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Log"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Für diese Instanz existiert noch kein Log."));
    EXPECT_TRUE(opened.isEmpty());

    // The space and the slash in the instance name each become an underscore in the file name, so
    // "Mein Shop/1" leads to Mein_Shop_1-fcgi.log.
    const QString log = app.layout().LOG_DIR + "/Mein_Shop_1-fcgi.log";
    write_file(log, "x");
    control.open_log();
    ASSERT_EQ(opened.size(), 1);
    // Compared as a local path after parsing the URL, so the check does not depend on how the path
    // is encoded in it.
    EXPECT_EQ(QUrl(opened[0]).toLocalFile(), log);
    EXPECT_EQ(ui.boxes.size(), 1);
}

// Neither programs nor a start are needed: the URL comes from the instance's host and port alone.
TEST_F(InstanceControlTest, OpeningWorksWhetherOrNotTheInstanceRuns) {
    Instance inst = sample("Shop", 8090);
    inst.host = "0.0.0.0";
    add(inst);
    view.select_id("0");
    control.open_selected();
    EXPECT_EQ(opened, QStringList{"http://127.0.0.1:8090"});
}

TEST_F(InstanceControlTest, SupervisionWithNothingStartedLeavesTheTableAlone) {
    add(sample("A"));
    // Counted after add for the same reason as above; here the poll must not refresh the table at
    // all.
    const int fills = view.fills;
    control.poll_processes();
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_EQ(view.fills, fills);
    // The window re-arms the tick, not the instances.
    EXPECT_TRUE(timers.isEmpty());
}

// An instance in the list does not count as started or running by itself.
TEST_F(InstanceControlTest, NothingRunsWithoutPools) {
    add(sample("A"));
    EXPECT_TRUE(control.running_instances().isEmpty());
    EXPECT_TRUE(control.started_instances().isEmpty());
    EXPECT_FALSE(control.is_running(0));
}

}  // namespace
