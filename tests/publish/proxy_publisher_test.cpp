/*
 * Calls ProxyPublisher on the test's own thread against a fake proxy API and checks which callback
 * runs, what the status line and the boxes say, and what is logged. A save or delete that gets
 * started puts a progress text in the status line and returns; the sync runs on a background
 * thread, and its result comes back through the event loop. A success goes to the store or delete
 * callback, and a failure goes to a box and, for a save, to the refusal callback afterwards. The
 * tests therefore wait with QTest::qWaitFor, which keeps handling events, until stored, ui or the
 * log has changed.
 */
#include <gtest/gtest.h>
#include <QTest>

#include "platform/background_task.h"
#include "publish/proxy_publisher.h"
#include "publish_fixture.h"
#include "support/recording_ui.h"

namespace {

const QString CHECK = QStringLiteral("/api/agent/proxy/check");
const QString REGISTER = QStringLiteral("/api/agent/proxy/register");
const QString UNREGISTER = QStringLiteral("/api/agent/proxy/unregister");

}  // namespace

// The publisher on the GUI thread: what the commands' continuations receive, and what the user sees.
class ProxyPublisherTest : public PublishFixture {
  protected:
    ProxyPublisherTest() {
        // Answers for a registration that succeeds; a test replaces one by calling api.answer()
        // again for the same path.
        api.answer(CHECK, {200, R"({"ok": true, "available": true})"});
        api.answer(REGISTER, {200, R"({"ok": true, "url": "https://shop.p.example"})"});
        // The publisher gets a function and not a copy of the snapshot, so a test can still clear
        // agent_id after this constructor has run.
        publisher = std::make_unique<ProxyPublisher>(ui, channel(), [this] { return snapshot; });
    }

    InstancePublisher::StoreAccepted recording_store(bool accept = true) {
        return [this, accept](const Instance& inst) {
            // Recorded before the answer is given, so with accept set to false a test can tell a
            // store that was declined from one that was never asked for.
            stored.append(inst);
            return accept;
        };
    }
    // The refusal's continuation runs once its box is closed, i.e. after the box was recorded.
    InstancePublisher::Refused count_refusal() {
        return [this] { refusals.append(int(ui.boxes.size())); };
    }
    // Waits until the status line leaves the progress text it was given.
    bool settled(const QString& progress) {
        // Handles events while it waits, which the results need to get through, and gives false
        // after 10 seconds. The status has to hold the progress text when this is called, or it
        // returns true at once.
        return QTest::qWaitFor([&] { return ui.status != progress; }, 10000);
    }

    RecordingUi ui;
    // Declared after ui, which it is built with, so that it is destroyed before it.
    std::unique_ptr<ProxyPublisher> publisher;
    QList<Instance> stored;
    // For each refusal: how many boxes had been shown when it came.
    QList<int> refusals;
};

TEST_F(ProxyPublisherTest, AnAddedInstanceIsStoredWithTheReturnedUrl) {
    publisher->publish_added_instance(published(QStringLiteral("Shop"), QStringLiteral("Shop")),
                                      recording_store(), count_refusal());
    // Read without waiting: the progress text has to be there when publish_added_instance returns.
    EXPECT_EQ(ui.status, QStringLiteral("Öffentliche URL wird registriert..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stored.isEmpty(); }, 10000));
    EXPECT_EQ(stored[0].proxy_url, QStringLiteral("https://shop.p.example"));
    EXPECT_TRUE(ui.boxes.isEmpty());

    QStringList forms = log_forms();
    // The GUI thread notes the thread's start after "GUI SAVE", but the thread's own lines may land before
    // or after that note: it is only required somewhere after "GUI SAVE".
    const qsizetype started = forms.indexOf(QStringLiteral("THREAD STARTED"));
    // indexOf gives -1 for a missing entry, so this also fails when no thread start was logged at
    // all.
    EXPECT_GT(started, forms.indexOf(QStringLiteral("GUI SAVE")));
    // With the one entry of open position removed, the rest has a fixed order and can be compared
    // as a whole.
    forms.removeAt(started);
    EXPECT_EQ(forms, (QStringList{"GUI SAVE", "SYNC START", "CONNECTIVITY ping", "CONNECTIVITY tcp",
                                  "PREFLIGHT ok=True", "POST", "HTTP", "POST", "HTTP", "SYNC OK"}));
    EXPECT_EQ(log_messages().last(), QStringLiteral("SYNC OK instance=Shop url=https://shop.p.example"));
}

TEST_F(ProxyPublisherTest, AFailedAddStoresNothingAndPointsToTheLog) {
    // Makes the preflight of the sync fail, so the error reaches the publisher without a request
    // to the API.
    tunnel->running = false;
    publisher->publish_added_instance(published(QStringLiteral("Shop"), QStringLiteral("shop")),
                                      recording_store(), count_refusal());
    ASSERT_TRUE(settled(QStringLiteral("Öffentliche URL wird registriert...")));
    EXPECT_EQ(ui.status, QStringLiteral("Proxy-Registrierung fehlgeschlagen."));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Öffentliche URL"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("WireGuard-Dienst ist nicht verbunden.\n\nDetails: %1")
                                    .arg(QDir::toNativeSeparators(log_path())));
    EXPECT_TRUE(stored.isEmpty());
    // One refusal, and one box already recorded when it came: the user has seen the error before
    // the continuation runs.
    EXPECT_EQ(refusals, QList<int>{1});
    EXPECT_EQ(log_messages().last(),
              QStringLiteral("SYNC ERROR instance=Shop: Unreachable: WireGuard-Dienst ist nicht verbunden."));
}

TEST_F(ProxyPublisherTest, AnEditThatClearsTheSubdomainOnlyUnregisters) {
    Instance old_record = published(QStringLiteral("Shop"), QStringLiteral("shop"));
    old_record.proxy_url = QStringLiteral("https://shop.p.example");
    Instance edited = old_record;
    // Only the subdomain is cleared. The edited record still carries the old URL, so the empty
    // proxy_url that is stored has to come from the sync.
    edited.proxy_subdomain.clear();
    publisher->publish_edited_instance(0, old_record, edited, recording_store(), count_refusal());
    EXPECT_EQ(ui.status, QStringLiteral("Öffentliche URL wird synchronisiert..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stored.isEmpty(); }, 10000));
    EXPECT_TRUE(stored[0].proxy_url.isEmpty());
    EXPECT_TRUE(refusals.isEmpty());
    EXPECT_EQ(api.paths(), QStringList{UNREGISTER});
    EXPECT_TRUE(runner->requests.isEmpty());  // no reachability test
    EXPECT_EQ(log_messages().first(), QStringLiteral("GUI SAVE accepted instance=Shop subdomain="));
}

// A result the list no longer takes: a box says what the proxy server holds now, for a registration and
// for a removal.
TEST_F(ProxyPublisherTest, ARefusedStoreShowsWhatTheProxyServerHoldsNow) {
    const Instance shop = published(QStringLiteral("Shop"), QStringLiteral("shop"));
    // The subdomain is kept, so the sync registers it again; the store then answers false, as a
    // list does whose record has changed in the meantime.
    publisher->publish_edited_instance(3, shop, shop, recording_store(false), count_refusal());
    ASSERT_TRUE(settled(QStringLiteral("Öffentliche URL wird synchronisiert...")));
    // The result was offered to the store once, and not a second time after it was declined.
    EXPECT_EQ(stored.size(), 1);
    // Accepted by the proxy server: the editor is not offered again.
    EXPECT_TRUE(refusals.isEmpty());
    EXPECT_TRUE(ui.status.contains(QStringLiteral("nicht gespeichert"))) << ui.status.toStdString();
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Öffentliche URL"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Die Instanz 'Shop' wurde nicht gespeichert: sie wurde inzwischen geändert oder "
                             "gelöscht.\n\nDer Proxy-Server leitet jetzt https://shop.p.example an Port %1 "
                             "dieses Rechners weiter. Bitte die Instanz prüfen und erneut speichern oder "
                             "löschen, damit Proxy-Server und Instanzliste wieder übereinstimmen.\n\n"
                             "Details: %2")
                  .arg(shop.port)
                  .arg(QDir::toNativeSeparators(log_path())));

    // Emptied so that the count below covers only the box of the second run.
    ui.boxes.clear();
    Instance cleared = shop;
    cleared.proxy_subdomain.clear();
    // The first run has left its outcome in the status line, and settled() waits only while the
    // progress text stands there.
    ui.set_status(QStringLiteral("Öffentliche URL wird synchronisiert..."));
    publisher->publish_edited_instance(3, shop, cleared, recording_store(false), count_refusal());
    ASSERT_TRUE(settled(QStringLiteral("Öffentliche URL wird synchronisiert...")));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_TRUE(ui.boxes[0].text.contains(
        QStringLiteral("Der Proxy-Server führt für die Instanz 'Shop' keine öffentliche Domain mehr.")))
        << ui.boxes[0].text.toStdString();
}

TEST_F(ProxyPublisherTest, TwoSyncsInFlightApplyInArrivalOrder) {
    // The first check is answered after 600 ms and the second without delay, so the sync started
    // later finishes first.
    api.answer(CHECK, {200, R"({"ok": true, "available": true})", std::chrono::milliseconds(600)});
    publisher->publish_added_instance(published(QStringLiteral("Langsam"), QStringLiteral("langsam")),
                                      recording_store(), count_refusal());
    // The slow request has to be at the fake before its answer is replaced below. Otherwise the
    // first sync could get the quick answer too, and the order would be left to chance.
    ASSERT_TRUE(QTest::qWaitFor([&] { return api.requests().size() == 1; }, 10000));
    api.answer(CHECK, {200, R"({"ok": true, "available": true})"});
    publisher->publish_added_instance(published(QStringLiteral("Schnell"), QStringLiteral("schnell")),
                                      recording_store(), count_refusal());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.size() == 2; }, 10000));
    // Results are stored as they arrive, not in the order of the calls, and the quick one does not
    // push out the slow one.
    EXPECT_EQ(stored[0].name, QStringLiteral("Schnell"));
    EXPECT_EQ(stored[1].name, QStringLiteral("Langsam"));
}

TEST_F(ProxyPublisherTest, AResultAfterThePublisherIsGoneIsDropped) {
    api.answer(CHECK, {200, R"({"ok": true, "available": true})", std::chrono::milliseconds(300)});
    publisher->publish_added_instance(published(QStringLiteral("Shop"), QStringLiteral("shop")),
                                      recording_store(), count_refusal());
    // The check's answer is held back for 300 ms, so the sync is still under way when the
    // publisher is destroyed.
    publisher.reset();
    // The thread finishes its work without the publisher and logs the success, which shows that
    // there was a result to drop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_forms().contains(QStringLiteral("SYNC OK")); }, 10000));
    // The log line may be written before the result is posted, so a late continuation gets 50 ms
    // to show itself.
    QTest::qWait(50);
    EXPECT_TRUE(stored.isEmpty());
}

TEST_F(ProxyPublisherTest, ADeleteRemovesTheDomainFirst) {
    int deleted = 0;
    api.answer(UNREGISTER, {200, R"({"ok": true, "removed": 1})"});
    // ++deleted > 0 is true on each call: the callback reports a successful delete, and deleted
    // counts how often it ran.
    publisher->unpublish_deleted_instance(0, published(QStringLiteral("Shop"), QStringLiteral("shop")),
                                          QStringLiteral("shop.p.example"), [&] { return ++deleted > 0; });
    EXPECT_EQ(ui.status, QStringLiteral("Öffentliche Domain wird entfernt..."));
    ASSERT_TRUE(settled(QStringLiteral("Öffentliche Domain wird entfernt...")));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(ui.status, QStringLiteral("Instanz und Domain gelöscht."));
    EXPECT_EQ(api.paths(), QStringList{UNREGISTER});
    EXPECT_TRUE(runner->requests.isEmpty());
    // The two middle entries, the request and its answer, are compared with themselves, so only
    // the number of lines and the first and last text are checked. The number 1 from the answer
    // appears as removed=1.
    EXPECT_EQ(log_messages(), (QStringList{"DELETE UNREGISTER START instance=Shop domain=shop.p.example",
                                           log_messages().value(1), log_messages().value(2),
                                           "DELETE UNREGISTER OK instance=Shop removed=1"}));
}

TEST_F(ProxyPublisherTest, ARefusedUnregisterKeepsTheInstance) {
    int deleted = 0;
    // The answer has no error text, so the box and the log show the fixed message for a removal
    // that failed.
    api.answer(UNREGISTER, {200, R"({"ok": false})"});
    publisher->unpublish_deleted_instance(0, published(QStringLiteral("Shop"), QStringLiteral("shop")),
                                          QStringLiteral("shop.p.example"), [&] { return ++deleted > 0; });
    ASSERT_TRUE(settled(QStringLiteral("Öffentliche Domain wird entfernt...")));
    // The record is deleted only after the proxy has confirmed the removal; here the domain is
    // still registered, so the callback must not run.
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(ui.status, QStringLiteral("Löschen abgebrochen: Domain konnte nicht entfernt werden."));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Instanz löschen"));
    EXPECT_EQ(
        ui.boxes[0].text,
        QStringLiteral("Die öffentliche Domain konnte nicht vom VPN-Server entfernt werden.\n\nFehler: Proxy "
                       "konnte nicht entfernt werden\n\nDie lokale Instanz wurde deshalb nicht gelöscht.\n\n"
                       "Details: %1")
            .arg(QDir::toNativeSeparators(log_path())));
    EXPECT_EQ(log_messages().last(),
              QStringLiteral(
                  "DELETE UNREGISTER ERROR instance=Shop: ProxyRefused: Proxy konnte nicht entfernt werden"));
}

TEST_F(ProxyPublisherTest, ADeleteWithoutAgentIdIsRefusedWithoutARequest) {
    snapshot.agent_id.clear();
    int deleted = 0;
    publisher->unpublish_deleted_instance(0, published(QStringLiteral("Shop"), QStringLiteral("shop")),
                                          QStringLiteral("shop.p.example"), [&] { return ++deleted > 0; });
    // Checked without waiting: the missing agent id is refused inside the call, before a thread is
    // started.
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("Die Instanz besitzt eine öffentliche Domain, aber es ist keine Agent-ID "
                             "vorhanden.\n\nDie Instanz wurde nicht gelöscht, damit kein verwaister "
                             "Proxy-Eintrag zurückbleibt."));
    // Gives a thread or a posted result that should not exist the time to show up before the
    // checks below.
    QTest::qWait(50);
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(api.requests().isEmpty());
}

TEST_F(ProxyPublisherTest, ADeleteWhoseRecordMovedAppliesNothingAndSaysWhy) {
    api.answer(UNREGISTER, {200, R"({"ok": true})"});
    // The callback answers false, so the record stays although the proxy has already removed the
    // domain. The outcome is a warning that names both facts, not the error box of a failed
    // removal.
    publisher->unpublish_deleted_instance(0, published(QStringLiteral("Shop"), QStringLiteral("shop")),
                                          QStringLiteral("shop.p.example"), [] { return false; });
    ASSERT_TRUE(settled(QStringLiteral("Öffentliche Domain wird entfernt...")));
    EXPECT_TRUE(ui.status.contains(QStringLiteral("nicht gelöscht"))) << ui.status.toStdString();
    EXPECT_TRUE(log_messages().last().startsWith(QStringLiteral("DELETE NOT APPLIED instance=Shop")));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Instanz löschen"));
    EXPECT_TRUE(ui.boxes[0].text.startsWith(
        QStringLiteral("Die öffentliche Domain shop.p.example wurde vom VPN-Server entfernt, aber die "
                       "Instanz 'Shop' wurde nicht gelöscht")))
        << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral(
        "Der Proxy-Server führt für die Instanz 'Shop' jetzt keine öffentliche Domain mehr.")));
}

// A thread the system does not start: the failure path runs (logged, shown) and nothing is stored.
TEST_F(ProxyPublisherTest, AThreadThatCannotStartTakesTheFailurePath) {
    int deleted = 0;
    {
        // Lives only for the two calls, which both try to start their thread inside this block.
        const RefusedThreadStarts refused;
        publisher->publish_added_instance(published(QStringLiteral("Shop"), QStringLiteral("shop")),
                                          recording_store(), count_refusal());
        publisher->unpublish_deleted_instance(0, published(QStringLiteral("Alt"), QStringLiteral("alt")),
                                              QStringLiteral("alt.p.example"), [&] { return ++deleted > 0; });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.boxes.size() == 2; }, 10000));
    const QStringList messages = log_messages();
    // The line for the accepted save comes first, then one error for each call; the delete leaves
    // no START line.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_TRUE(messages[1].startsWith(
        QStringLiteral("THREAD START ERROR instance=Shop: AppError: Der Hintergrund-Thread VeltraneProxySync "
                       "konnte nicht gestartet werden")))
        << messages[1].toStdString();
    EXPECT_TRUE(messages[2].startsWith(QStringLiteral("DELETE UNREGISTER ERROR instance=Alt: AppError: ")));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Instanz löschen"));  // shown at once
    EXPECT_EQ(ui.boxes[1].title, QStringLiteral("Öffentliche URL"));  // posted, as a thread's failure is
    EXPECT_TRUE(api.requests().isEmpty());
    EXPECT_TRUE(stored.isEmpty());
    // The single refusal belongs to the add. It came after both boxes, because the delete showed
    // its box inside the call while the add's box had to wait for the event loop.
    EXPECT_EQ(refusals, QList<int>{2});
    EXPECT_EQ(deleted, 0);
}
