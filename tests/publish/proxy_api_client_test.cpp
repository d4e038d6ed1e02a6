/*
 * Sends real HTTP requests through ProxyApiClient and CurlHttpClient to a local fake server and
 * checks what is sent, returned, thrown and logged. serve() sets one fixed answer for POST
 * requests on whatever path, starts the server and keeps the last request in seen; the tests then
 * build a client on the server's base URL. The table covers how a status and a body become a JSON
 * object or a PublishError. The single tests cover the bytes sent, refused tokens, a refused
 * connection and a very long error body.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <mutex>

#include "fakes/fake_http_server.h"
#include "platform/http_client.h"
#include "publish/proxy_api_client.h"
#include "publish/proxy_log.h"
#include "publish/publish_error.h"
#include "support/qstring_printer.h"
#include "support/test_files.h"

using nlohmann::ordered_json;

namespace {

// What the fake proxy API saw of the last request.
struct Seen {
    // Guards the strings below, which the handler writes on a thread of the server and the test
    // reads on its own.
    std::mutex mutex;
    std::string body;
    std::string token;
    std::string content_type;
};

// One answer of the server with its outcome. In each row exactly one of answer and failure is
// filled, so the test can tell a call that returned from one that should have thrown, and the
// reverse.
struct AnswerCase {
    const char* name;
    int status;
    const char* body;
    const char* content_type;
    const char* answer;   // the returned object as JSON text, or empty when the call fails
    const char* failure;  // the message, %1 standing for the URL
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

QStringList log_lines(const ProxyLog& log) {
    return read_lines(log.path());
}

}  // namespace

class ProxyApiClientTest : public testing::Test {
  protected:
    void serve(int status, std::string body, std::string content_type = "application/json") {
        // The handler runs after serve() has returned, so it holds its own copies of status, body
        // and content type. The pattern accepts every path, which is why a wrong URL shows up in
        // the log checks and not as a 404.
        server.server().Post(".*", [this, status, body, content_type](const httplib::Request& request,
                                                                      httplib::Response& response) {
            {
                const std::lock_guard<std::mutex> lock(seen.mutex);
                seen.body = request.body;
                seen.token = request.get_header_value("X-Agent-Token");
                seen.content_type = request.get_header_value("Content-Type");
            }
            response.status = status;
            response.set_content(body, content_type);
        });
        server.start();
    }
    QString url(const char* path) const { return server.base_url() + QString::fromUtf8(path); }

    QTemporaryDir dir;
    // Has to be declared after dir, since members are built in this order and the path is taken
    // from the folder.
    ProxyLog log{dir.filePath(QStringLiteral("proxy-api.log"))};
    FakeHttpServer server;
    CurlHttpClient http;
    Seen seen;
};

class ProxyApiAnswers : public ProxyApiClientTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(ProxyApiAnswers, TurnsTheAnswerIntoAnObjectOrAMessage) {
    const AnswerCase& c = GetParam();
    serve(c.status, c.body, c.content_type);
    // The two slashes at the end of the base must not reach the request URL: target is built
    // without them and has to match both log lines below.
    const ProxyApiClient client(http, log, server.base_url() + QStringLiteral("//"));
    const QString target = url("/api/agent/proxy/check");
    try {
        const ordered_json answer = client.proxy_api_post(QStringLiteral("/api/agent/proxy/check"),
                                                          {{"agent_id", "a1"}}, QStringLiteral("geheim"));
        // The call returned, so the row must not expect a failure; the catch branch checks the
        // reverse through the empty answer.
        EXPECT_STREQ(c.failure, "");
        // dump() keeps the order of the members, so the "_http_status" added to a 409 has to come
        // last.
        EXPECT_EQ(answer.dump(), c.answer);
    } catch (const PublishError& error) {
        EXPECT_STREQ(c.answer, "");
        EXPECT_EQ(error.message(), QString::fromUtf8(c.failure).arg(target));
    }
    const QStringList lines = log_lines(log);
    // At least two and not exactly two, because an answer with a line break in it may take up more
    // lines of the log.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] POST %1 payload={\"agent_id\": \"a1\"}").arg(target)));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("] HTTP %1 %2 response=").arg(c.status).arg(target)));
    EXPECT_FALSE(read_text(log.path()).contains(QStringLiteral("geheim")));
}

// A 2xx with a blank body counts as {"ok":true}, but a 2xx whose body is not a JSON object fails.
// A 409 is returned and not thrown: its object gains "_http_status", and a body that is empty or
// no object is replaced by a fixed one that says the domain is in use. The 403 and 500 rows throw;
// the message ends with the body or, when that is empty, with the reason text of the status, so an
// empty 500 gives "Internal Server Error".
INSTANTIATE_TEST_SUITE_P(
    Statuses, ProxyApiAnswers,
    testing::Values(AnswerCase{"ok_object", 200, R"({"ok": true, "available": true, "domain": "shop.x"})",
                               "application/json", R"({"ok":true,"available":true,"domain":"shop.x"})", ""},
                    AnswerCase{"empty_2xx", 201, "  \n", "application/json", R"({"ok":true})", ""},
                    AnswerCase{"not_json_2xx", 200, "<html>", "text/html", "",
                               "Proxy-API nicht erreichbar unter %1: Die Antwort ist kein gültiges JSON."},
                    AnswerCase{"array_2xx", 200, "[1, 2]", "application/json", "",
                               "Proxy-API nicht erreichbar unter %1: Die Antwort ist kein JSON-Objekt."},
                    AnswerCase{"conflict_with_body", 409, R"({"ok": false, "domain": "shop.x"})",
                               "application/json", R"({"ok":false,"domain":"shop.x","_http_status":409})",
                               ""},
                    AnswerCase{"conflict_empty", 409, "", "text/plain",
                               R"({"ok":false,"error":"domain already in use","_http_status":409})", ""},
                    AnswerCase{"conflict_not_an_object", 409, "\"nein\"", "application/json",
                               R"({"ok":false,"error":"domain already in use","_http_status":409})", ""},
                    AnswerCase{"server_error_empty", 500, "", "text/plain", "",
                               "Proxy-API HTTP 500 bei %1: Internal Server Error"},
                    AnswerCase{"forbidden_with_body", 403, "Token ungültig\nZweite Zeile", "text/plain", "",
                               "Proxy-API HTTP 403 bei %1: Token ungültig\nZweite Zeile"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(ProxyApiClientTest, SendsTheBodyInOrderWithEscapesAndTheTokenOnlyInItsHeader) {
    serve(200, R"({"ok": true})");
    const ProxyApiClient client(http, log, server.base_url());
    const ordered_json payload{
        {"agent_id", "a1"}, {"instance_name", "Bäckerei"}, {"subdomain", "baecker"}, {"target_port", 8080}};
    client.proxy_api_post(QStringLiteral("/api/agent/proxy/register"), payload, QStringLiteral("geheim"));

    const std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(
        seen.body,
        R"({"agent_id": "a1", "instance_name": "B\u00e4ckerei", "subdomain": "baecker", "target_port": 8080})");
    EXPECT_EQ(seen.token, "geheim");
    EXPECT_EQ(seen.content_type, "application/json");
    // The log shows the payload readable, the token nowhere.
    const QString text = read_text(log.path());
    EXPECT_TRUE(text.contains(QStringLiteral("\"instance_name\": \"Bäckerei\"")));
    EXPECT_FALSE(text.contains(QStringLiteral("geheim")));
}

TEST_F(ProxyApiClientTest, AnEmptyTokenSendsAndLogsNothing) {
    serve(200, "{}");
    const ProxyApiClient client(http, log, server.base_url());
    try {
        client.proxy_api_post(QStringLiteral("/api/agent/proxy/check"), {{"agent_id", "a1"}}, QString());
        FAIL() << "no failure";
    } catch (const PublishError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Agent-Token fehlt."));
    }
    // The empty token is refused before the first log line, so the file is not even created. An
    // empty seen.body shows that no request arrived, since the payload would have filled it.
    EXPECT_FALSE(QFile::exists(log.path()));
    const std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_TRUE(seen.body.empty());
}

TEST_F(ProxyApiClientTest, ATokenThatWouldAddHeaderLinesSendsAndLogsNothing) {
    serve(200, "{}");
    const ProxyApiClient client(http, log, server.base_url());
    try {
        // Sent as it is, the CR LF would end the X-Agent-Token header and make X-Admin a header of
        // its own.
        client.proxy_api_post(QStringLiteral("/api/agent/proxy/check"), {{"agent_id", "a1"}},
                              QStringLiteral("geheim\r\nX-Admin: 1"));
        FAIL() << "no failure";
    } catch (const PublishError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Das Agent-Token darf keine Zeilenumbrüche oder Steuerzeichen enthalten."));
        EXPECT_EQ(error.kind(), QStringLiteral("TokenInvalid"));
    }
    EXPECT_FALSE(QFile::exists(log.path()));
    const std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_TRUE(seen.body.empty());
}

TEST_F(ProxyApiClientTest, NoConnectionIsLoggedAndNamesTheUrl) {
    // serve() is not called here: the base points to a port that refuses connections, so the call
    // fails without getting an HTTP status.
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(refused_port());
    const ProxyApiClient client(http, log, base);
    try {
        client.proxy_api_post(QStringLiteral("/api/agent/proxy/unregister"), {{"agent_id", "a1"}},
                              QStringLiteral("t"));
        FAIL() << "no failure";
    } catch (const PublishError& error) {
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("Proxy-API nicht erreichbar unter %1/api/agent/proxy/unregister: ").arg(base)))
            << error.message().toStdString();
        EXPECT_EQ(error.kind(), QStringLiteral("ConnectionError"));
    }
    const QStringList lines = log_lines(log);
    // The POST line is written before the attempt, and the ERROR line takes the place of the HTTP
    // line that an answer would have brought.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(
        QStringLiteral("] ERROR %1/api/agent/proxy/unregister: ConnectionError: ").arg(base)));
}

TEST_F(ProxyApiClientTest, AHugeErrorBodyIsCutInTheMessage) {
    serve(502, std::string(100000, 'x'), "text/plain");
    const ProxyApiClient client(http, log, server.base_url());
    try {
        client.proxy_api_post(QStringLiteral("/p"), {{"a", 1}}, QStringLiteral("t"));
        FAIL() << "no failure";
    } catch (const PublishError& error) {
        // The body has 100000 characters. The limit of 2200 leaves room for the part that is kept,
        // the text before it with status and URL, and the note that it was cut.
        EXPECT_LT(error.message().size(), 2200);
        EXPECT_TRUE(error.message().contains(QStringLiteral("gekürzt")));
    }
}
