/*
 * Drives InstanceSync against a fake proxy API and checks the returned record, the error message,
 * the requests sent and the log. A non-blank subdomain leads through a reachability test, a check
 * request and a register request; a blank one leads to a single unregister request or, without an
 * agent id, to no request at all. The table of SyncCase rows covers the answers of the three
 * endpoints, and the single tests cover request bodies, a stopped tunnel and a missing agent id.
 * The fixture's api, tunnel and snapshot are shared state that a test changes before it starts the
 * sync.
 */
#include <gtest/gtest.h>

#include "publish/publish_error.h"
#include "publish_fixture.h"
#include "settings/app_layout.h"

using nlohmann::ordered_json;

namespace {

const QString CHECK = QStringLiteral("/api/agent/proxy/check");
const QString REGISTER = QStringLiteral("/api/agent/proxy/register");
const QString UNREGISTER = QStringLiteral("/api/agent/proxy/unregister");

// One row: what the fake API answers and what the sync has to make of it. url and failure are
// never both filled. Both are empty for a blank subdomain that was unregistered successfully,
// because the stored URL is then empty too.
struct SyncCase {
    const char* name;
    const char* subdomain;
    const char* check;  // answer body; empty: default {"ok": true}
    int register_status;
    const char* register_body;
    const char* unregister;
    const char* url;      // the stored proxy_url, or empty when the sync fails
    const char* failure;  // %1 stands for PROXY_PUBLIC_DOMAIN, %R for the register URL
    const char* paths;    // the requests sent, in order
};

// GoogleTest picks this overload when it prints a parameter, so a failing row shows its name
// instead of raw bytes.
void PrintTo(const SyncCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class InstanceSyncAnswers : public PublishFixture, public testing::WithParamInterface<SyncCase> {
  protected:
    QString api_url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(api.port()).arg(path);
    }
};

TEST_P(InstanceSyncAnswers, StoresTheProxysUrlOrFailsWithItsMessage) {
    const SyncCase& c = GetParam();
    // A row with an empty check column gets an answer in which ok and available are both true, so
    // the sync goes on to register.
    api.answer(CHECK, {200, *c.check ? c.check : R"({"ok": true, "available": true})"});
    api.answer(REGISTER, {c.register_status, c.register_body});
    // Rows without an unregister body set no answer for that endpoint; the comparison of the paths
    // at the end shows that they do not call it.
    if (*c.unregister) {
        api.answer(UNREGISTER, {200, c.unregister});
    }
    Instance inst = published(QStringLiteral("Shop"), QString::fromUtf8(c.subdomain));
    // Differs from each URL the table expects, so a sync that left the old value in place would
    // fail the comparison below.
    inst.proxy_url = QStringLiteral("https://alt.example");
    const InstanceSync sync(channel(), snapshot);
    try {
        const Instance result = sync.sync_instance_proxy(inst);
        // Getting here means nothing was thrown, so a row that expects a failure message fails at
        // this point and prints the URL it got.
        EXPECT_STREQ(c.failure, "") << result.proxy_url.toStdString();
        EXPECT_EQ(result.proxy_url, QString::fromUtf8(c.url).arg(PROXY_PUBLIC_DOMAIN));
        Instance expected = inst;
        expected.proxy_url = result.proxy_url;
        EXPECT_EQ(result, expected);  // nothing else of the record changes
    } catch (const PublishError& error) {
        // arg() fills only numbered markers, so %R needs its own replace. A row that expects
        // success has an empty failure text, so an unexpected error fails this comparison.
        EXPECT_EQ(error.message(), QString::fromUtf8(c.failure)
                                       .replace(QStringLiteral("%R"), api_url(REGISTER))
                                       .arg(PROXY_PUBLIC_DOMAIN));
    }
    // Expands the letters to paths: "C R" becomes the check path, a blank and the register path.
    // The inserted paths are all lower case and replace() is case-sensitive, so a later replace
    // cannot hit a letter inside a path inserted before.
    EXPECT_EQ(api.paths().join(QLatin1Char(' ')), QString::fromUtf8(c.paths)
                                                      .replace(QStringLiteral("C"), CHECK)
                                                      .replace(QStringLiteral("R"), REGISTER)
                                                      .replace(QStringLiteral("U"), UNREGISTER));
}

// Rows that fail at the check send only "C". In taken_available_empty_text, ok is [1] and counts
// as true, while available is "" and counts as false, so the URL is reported as taken and nothing
// is registered. A 409 from the register call is reported the same way, even with an empty body:
// the message takes the domain from the body if there is one, else the subdomain plus the public
// domain.
INSTANTIATE_TEST_SUITE_P(
    ProxyAnswers, InstanceSyncAnswers,
    testing::Values(
        SyncCase{"registered_with_url", " Shop ", "", 200, R"({"ok": true, "url": "https://shop.p.example"})",
                 "", "https://shop.p.example", "", "C R"},
        SyncCase{"registered_without_url", "shop", "", 200, R"({"ok": true})", "", "https://shop.%1", "",
                 "C R"},
        SyncCase{"check_refused_with_error", "shop", R"({"ok": false, "error": "Agent gesperrt"})", 200, "{}",
                 "", "", "Agent gesperrt", "C"},
        SyncCase{"check_refused_without_error", "shop", R"({"ok": false})", 200, "{}", "", "",
                 "Subdomain-Prüfung fehlgeschlagen", "C"},
        // ok and available follow the controller's rule: present and not false, null, 0, "", [] or {}.
        SyncCase{"ok_and_available_not_booleans", "shop", R"({"ok": 1, "available": "ja"})", 200,
                 R"({"ok": "yes"})", "", "https://shop.%1", "", "C R"},
        SyncCase{"check_ok_zero", "shop", R"({"ok": 0, "available": true})", 200, "{}", "", "",
                 "Subdomain-Prüfung fehlgeschlagen", "C"},
        SyncCase{"taken_available_empty_text", "shop", R"({"ok": [1], "available": ""})", 200, "{}", "", "",
                 "Die URL shop.%1 ist bereits vergeben.", "C"},
        SyncCase{"taken_without_domain", "shop", R"({"ok": true, "available": false})", 200, "{}", "", "",
                 "Die URL shop.%1 ist bereits vergeben.", "C"},
        SyncCase{"taken_with_domain", "shop",
                 R"({"ok": true, "available": false, "domain": "shop.p.example"})", 200, "{}", "", "",
                 "Die URL shop.p.example ist bereits vergeben.", "C"},
        SyncCase{"register_conflict_empty", "shop", "", 409, "", "", "",
                 "Die URL shop.%1 ist bereits vergeben.", "C R"},
        SyncCase{"register_conflict_with_domain", "shop", "", 409, R"({"domain": "x.p.example"})", "", "",
                 "Die URL x.p.example ist bereits vergeben.", "C R"},
        SyncCase{"register_refused_with_error", "shop", "", 200,
                 R"({"ok": false, "error": "Kontingent erschöpft"})", "", "", "Kontingent erschöpft", "C R"},
        SyncCase{"register_refused_without_error", "shop", "", 200, R"({"ok": false})", "", "",
                 "Proxy-Registrierung fehlgeschlagen", "C R"},
        SyncCase{"register_server_error", "shop", "", 500, "", "", "",
                 "Proxy-API HTTP 500 bei %R: Internal Server Error", "C R"},
        SyncCase{"cleared_unregisters", "  ", "", 200, "{}", R"({"ok": true, "removed": true})", "", "", "U"},
        SyncCase{"cleared_unregister_refused", "", "", 200, "{}", R"({"ok": false})", "",
                 "Proxy konnte nicht entfernt werden", "U"},
        SyncCase{"cleared_unregister_ok_empty_object", "", "", 200, "{}", R"({"ok": {}})", "",
                 "Proxy konnte nicht entfernt werden", "U"}),
    [](const testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

TEST_F(PublishFixture, RequestsCarryTheAgentTheNameAndTheLowerCaseSubdomain) {
    // The blanks and the capital letter must be gone in both request bodies, which carry
    // "baecker"; the instance name goes out as it is.
    Instance inst = published(QStringLiteral("Bäckerei Neu"), QStringLiteral(" Baecker "));
    inst.proxy_proto = QStringLiteral("https");
    api.answer(CHECK, {200, R"({"ok": true, "available": true})"});
    InstanceSync(channel(), snapshot).sync_instance_proxy(inst);

    const QList<FakeProxyApi::Request> requests = api.requests();
    ASSERT_EQ(requests.size(), 2);
    // dump() writes the parsed body again without blanks, so this compares members, their order
    // and their values, not the bytes that were sent.
    EXPECT_EQ(requests[0].body.dump(),
              R"({"agent_id":"agent-1","instance_name":"Bäckerei Neu","subdomain":"baecker"})");
    EXPECT_EQ(
        requests[1].body.dump(),
        R"({"agent_id":"agent-1","instance_name":"Bäckerei Neu","subdomain":"baecker","target_port":8181,"backend_proto":"https"})");
    EXPECT_EQ(requests[1].token, QStringLiteral("token-1"));
    // The reachability test ran first, pinging from the overlay address.
    ASSERT_EQ(runner->requests.size(), 1);
    EXPECT_TRUE(runner->requests[0].arguments.contains(QStringLiteral("10.66.0.7")));
    // Both connectivity lines and the preflight result come before the first POST, and each POST
    // is followed by the HTTP line of its answer.
    EXPECT_EQ(log_forms(), (QStringList{"CONNECTIVITY ping", "CONNECTIVITY tcp", "PREFLIGHT ok=True", "POST",
                                        "HTTP", "POST", "HTTP"}));
    EXPECT_FALSE(read_text(log_path()).contains(QStringLiteral("token-1")));
}

TEST_F(PublishFixture, AStoppedTunnelFailsBeforeAnyRequest) {
    // The tunnel state is looked at before the ping, so the log holds the failed preflight and no
    // CONNECTIVITY line.
    tunnel->running = false;
    try {
        InstanceSync(channel(), snapshot)
            .sync_instance_proxy(published(QStringLiteral("Shop"), QStringLiteral("shop")));
        // FAIL() records the failure and returns from the test; it does not throw, so the catch
        // below cannot swallow it.
        FAIL() << "no failure";
    } catch (const PublishError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("WireGuard-Dienst ist nicht verbunden."));
    }
    EXPECT_TRUE(api.requests().isEmpty());
    EXPECT_EQ(log_messages(),
              QStringList{"PREFLIGHT ok=False message=WireGuard-Dienst ist nicht verbunden."});
}

TEST_F(PublishFixture, AnUnregisteredAgentFailsAfterTheReachabilityTest) {
    // With a subdomain set, the agent id is looked at only after the preflight: the log ends with
    // ok=True and no POST follows.
    snapshot.agent_id.clear();
    try {
        InstanceSync(channel(), snapshot)
            .sync_instance_proxy(published(QStringLiteral("Shop"), QStringLiteral("shop")));
        FAIL() << "no failure";
    } catch (const PublishError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Der VPN-Agent ist noch nicht registriert. Bitte zuerst Veltrane "
                                 "VPN verbinden/registrieren."));
    }
    EXPECT_TRUE(api.requests().isEmpty());
    EXPECT_EQ(log_forms(), (QStringList{"CONNECTIVITY ping", "CONNECTIVITY tcp", "PREFLIGHT ok=True"}));
}

TEST_F(PublishFixture, ClearingWithoutAgentKeepsTheRecordAndSendsNothing) {
    snapshot.agent_id.clear();
    Instance inst = published(QStringLiteral("Shop"), QString());
    inst.proxy_url = QStringLiteral("https://shop.alt.example");
    // With a blank subdomain the same missing agent id is no error. The record comes back
    // unchanged, its old URL included, and not even the reachability test runs.
    EXPECT_EQ(InstanceSync(channel(), snapshot).sync_instance_proxy(inst), inst);
    EXPECT_TRUE(api.requests().isEmpty());
    EXPECT_TRUE(runner->requests.isEmpty());
}

TEST_F(PublishFixture, CheckAloneNeedsARegisteredAgent) {
    snapshot.agent_id.clear();
    // check_instance_proxy refuses a missing agent id by itself, without relying on
    // sync_instance_proxy having looked at it first.
    EXPECT_THROW(InstanceSync(channel(), snapshot)
                     .check_instance_proxy(published(QStringLiteral("S"), QStringLiteral("s"))),
                 PublishError);
    EXPECT_TRUE(api.requests().isEmpty());
}
