/*
 * Checks how vpn_api_post sends a request to the VPN controller and how its failures read to the
 * user, and which controller addresses controller_url_unencrypted reports. A test sets a
 * FakeController's answer, posts through a real CurlHttpClient with settings from settings_for,
 * then examines the returned JSON, the recorded requests or the error text. The failure tests go
 * through failure_of, which turns a thrown AppError into its message. Two tables drive the
 * parameterised suites, one of controller answers and one of URLs.
 */
#include "vpn/controller_client.h"

#include <gtest/gtest.h>

#include <cctype>

#include "fakes/fake_controller.h"
#include "platform/app_error.h"
#include "support/qstring_printer.h"

namespace {

using nlohmann::ordered_json;

// The space inside the token is deliberate: the first test expects it to reach the controller
// unchanged.
VpnSettings settings_for(const QString& url) {
    VpnSettings settings;
    settings.enabled = true;
    settings.controller_url = url;
    settings.agent_token = QStringLiteral("tok en");
    return settings;
}

// The default path is the one for which the tests set their bad answers, so a different default
// would miss them. An exception that is not an AppError passes through and fails the test.
QString failure_of(HttpClient& http, const VpnSettings& settings, const QString& path = "/api/agent/config") {
    try {
        vpn_api_post(http, settings, path, ordered_json{{"agent_id", "a"}});
    } catch (const AppError& error) {
        return error.message();
    }
    // Matches none of the expected messages, so a call that wrongly succeeds fails the comparison.
    return QStringLiteral("(no error)");
}

TEST(ControllerClientTest, PostsToTheBaseUrlWithBothHeadersAndTheCompactBody) {
    FakeController controller;
    CurlHttpClient http;
    // Outer spaces and trailing slashes must both go before the path is appended, or the recorded
    // path would not be exactly /api/agent/register.
    const VpnSettings settings = settings_for("  " + controller.base_url() + "///  ");
    const ordered_json answer = vpn_api_post(http, settings, "/api/agent/register",
                                             ordered_json{{"agent_id", "appserver-x"}, {"hostname", "Büro"}});
    EXPECT_TRUE(json_truthy(answer, "ok"));
    const auto requests = controller.requests();
    // Stops here on a wrong count, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, "/api/agent/register");
    EXPECT_EQ(requests[0].token, "tok en");
    EXPECT_EQ(requests[0].content_type, "application/json");
    EXPECT_EQ(requests[0].body, R"({"agent_id": "appserver-x", "hostname": "B\u00fcro"})");
}

struct AnswerCase {
    const char* name;
    FakeController::Answer answer;
    // Only the start of the expected message, since a parser's or server's own detail may follow
    // it.
    QString message;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// AnswerCase.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class ControllerAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ControllerAnswerTest, FailedAnswers) {
    FakeController controller;
    controller.answer("/api/agent/config", GetParam().answer);
    CurlHttpClient http;
    const QString message = failure_of(http, settings_for(controller.base_url()));
    EXPECT_TRUE(message.startsWith(GetParam().message)) << message.toStdString();
}

// The names become part of the test names, so they must be unique and alphanumeric. The byte \xff
// occurs in no valid UTF-8 text. A 200 answer with an unusable body is expected to read like an
// unreachable controller, not like an HTTP error.
INSTANTIATE_TEST_SUITE_P(
    Answers, ControllerAnswerTest,
    ::testing::Values(AnswerCase{"ForbiddenWithBody",
                                 {403, R"({"error": "unknown agent"})"},
                                 R"(Controller HTTP 403: {"error": "unknown agent"})"},
                      AnswerCase{"ServerErrorEmptyBody", {500, ""}, "Controller HTTP 500: "},
                      AnswerCase{"NotJson", {200, "<html>oops</html>"}, "Controller nicht erreichbar: "},
                      AnswerCase{"NotUtf8", {200, "{\"ok\": \"\xff\"}"}, "Controller nicht erreichbar: "},
                      AnswerCase{"NotAnObject",
                                 {200, "[1, 2]"},
                                 "Controller nicht erreichbar: Die Antwort ist kein JSON-Objekt."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerClientTest, EchoedBodyIsCutAndMarked) {
    FakeController controller;
    controller.answer("/api/agent/config", {502, QByteArray(5000, 'x')});
    CurlHttpClient http;
    const QString message = failure_of(http, settings_for(controller.base_url()));
    EXPECT_TRUE(message.startsWith("Controller HTTP 502: " + QString(2000, 'x') + " … (gekürzt"))
        << message.left(60).toStdString();
    // The prefix takes 21 characters and the kept body 2000, which leaves at most 78 for the cut
    // mark.
    EXPECT_LT(message.size(), 2100);
}

TEST(ControllerClientTest, TheParsersQuoteOfABrokenBodyIsCutAndMarked) {
    FakeController controller;
    // The string is never closed, so the parser fails at its end with all 30000 characters in the
    // token it quotes.
    controller.answer("/api/agent/config", {200, R"({"error": ")" + QByteArray(30000, 'x')});
    CurlHttpClient http;
    const QString message = failure_of(http, settings_for(controller.base_url()));
    EXPECT_TRUE(message.startsWith("Controller nicht erreichbar: Die Antwort ist kein gültiges JSON ("))
        << message.left(60).toStdString();
    EXPECT_TRUE(message.contains(" … (gekürzt, ")) << message.right(60).toStdString();
    EXPECT_LT(message.size(), 2200);
}

TEST(ControllerClientTest, MissingUrlOrTokenFailsWithoutNetwork) {
    FakeController controller;
    CurlHttpClient http;
    // Nothing is left of this URL once spaces and slashes are stripped, so it counts as missing.
    VpnSettings no_url = settings_for(" / ");
    VpnSettings no_token = settings_for(controller.base_url());
    no_token.agent_token.clear();
    EXPECT_EQ(failure_of(http, no_url), "Controller-URL oder Agent-Token fehlt.");
    EXPECT_EQ(failure_of(http, no_token), "Controller-URL oder Agent-Token fehlt.");
    EXPECT_TRUE(controller.requests().isEmpty());
}

TEST(ControllerClientTest, TokenThatWouldAddHeaderLinesIsNotSent) {
    FakeController controller;
    CurlHttpClient http;
    VpnSettings settings = settings_for(controller.base_url());
    // The line break sits in the middle, where trimming the ends would not remove it.
    settings.agent_token = "tok\r\nX-Admin: 1";
    EXPECT_EQ(failure_of(http, settings),
              "Das Agent-Token darf keine Zeilenumbrüche oder Steuerzeichen enthalten.");
    EXPECT_TRUE(controller.requests().isEmpty());
}

TEST(ControllerClientTest, UnreachableAndSlowControllers) {
    CurlHttpClient http({.connect_timeout_s = 1, .data_timeout_s = 1});
    EXPECT_TRUE(failure_of(http, settings_for(QStringLiteral("http://127.0.0.1:%1").arg(refused_port())))
                    .startsWith("Controller nicht erreichbar: "));
    FakeController slow;
    // The 2500 ms delay has to stay clearly above the client's data timeout of 1 s.
    slow.answer("/api/agent/config", {200, R"({"ok": true})", 2500});
    const QString message = failure_of(http, settings_for(slow.base_url()));
    EXPECT_TRUE(message.startsWith("Controller nicht erreichbar: Zeitüberschreitung"))
        << message.toStdString();
}

TEST(ControllerClientTest, HttpsIsVerifiedWithTheHostName) {
    if (!FakeHttpServer::tls_available()) {
        GTEST_SKIP() << "the test server of this build cannot serve https";
    }
    FakeController controller(FakeHttpServer::Tls::On);
    CurlHttpClient http({}, FakeHttpServer::test_ca_file());
    EXPECT_TRUE(json_truthy(vpn_api_post(http, settings_for(controller.base_url("localhost")),
                                         "/api/agent/config", ordered_json::object()),
                            "ok"));
    // Same server and same trusted authority as above; only the host name differs, so the failure
    // comes from the name check.
    EXPECT_TRUE(failure_of(http, settings_for(controller.base_url("127.0.0.1")))
                    .startsWith("Controller nicht erreichbar: TLS"));
}

struct UrlCase {
    const char* url;
    bool unencrypted;
};

void PrintTo(const UrlCase& c, std::ostream* out) {
    *out << c.url;
}

class ControllerUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ControllerUrlTest, PlainHttpToAnotherMachineIsUnencrypted) {
    EXPECT_EQ(controller_url_unencrypted(QString::fromUtf8(GetParam().url)), GetParam().unencrypted);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ControllerUrlTest,
    ::testing::Values(UrlCase{"https://vpn.example.net", false}, UrlCase{"HTTPS://10.0.0.5:8443/", false},
                      UrlCase{"http://127.0.0.1:8080", false}, UrlCase{"http://127.45.6.7", false},
                      UrlCase{" http://LocalHost:9000/// ", false}, UrlCase{"http://[::1]:8080", false},
                      UrlCase{"", false}, UrlCase{"http://vpn.example.net", true},
                      UrlCase{"HTTP://10.0.0.5:8080/", true}, UrlCase{"http://[2001:db8::1]:80", true},
                      UrlCase{"http://128.0.0.1", true}, UrlCase{"http://127.0.0.1.example.net", true},
                      UrlCase{"http://localhost.example.net", true}),
    [](const auto& info) {
        std::string name;
        for (const char c : std::string(info.param.url)) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return "Url_" + name;
    });

}  // namespace
