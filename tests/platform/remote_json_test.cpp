/*
 * Checks the nesting limit for JSON received from other servers, and how the callers of the parser
 * report a refusal. The first suite feeds texts straight to parse_remote_json; the second sends
 * oversized nesting through the controller and proxy clients by way of a scripted HTTP client and
 * compares the resulting answer or error message. The last suite fixes which values json_truthy
 * accepts for a member.
 */
#include "platform/remote_json.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "fakes/scripted_http.h"
#include "platform/app_error.h"
#include "publish/proxy_api_client.h"
#include "publish/proxy_log.h"
#include "support/qstring_printer.h"
#include "vpn/controller_client.h"

namespace {

using nlohmann::ordered_json;

// levels arrays and objects inside each other, objects and arrays taking turns from the outside in,
// innermost holding inner.
QByteArray nested(int levels, bool objects_too = false, const QByteArray& inner = "null") {
    // Opening parts are appended and closing ones prepended, so the brackets match from the inside
    // out. For example, nested(3, true) gives {"w": [{"w": null}]}, and nested(0) is just inner.
    QByteArray opening;
    QByteArray closing;
    for (int level = 0; level < levels; ++level) {
        const bool object = objects_too && level % 2 == 0;
        opening += object ? R"({"w": )" : "[";
        closing.prepend(object ? '}' : ']');
    }
    return opening + inner + closing;
}

// Must match the parser's wording exactly, since the tests compare it both for equality and for
// inequality.
const QString TOO_DEEP = QStringLiteral("mehr als 64 Ebenen verschachtelt");

struct DepthCase {
    const char* name;
    QByteArray text;
    QString problem;  // empty: read; "*": refused for a reason of the parser's own
};

void PrintTo(const DepthCase& c, std::ostream* out) {
    *out << c.name;
}

class RemoteJsonDepth : public ::testing::TestWithParam<DepthCase> {};

// For "*" any message passes except the one about depth, which keeps syntax errors apart from the
// limit without fixing the library's wording.
TEST_P(RemoteJsonDepth, ReadsUpToTheLimitAndRefusesTheRest) {
    const DepthCase& c = GetParam();
    const RemoteJson parsed = parse_remote_json(c.text);
    if (c.problem == QStringLiteral("*")) {
        EXPECT_FALSE(parsed.problem.isEmpty());
        EXPECT_NE(parsed.problem, TOO_DEEP);
    } else {
        EXPECT_EQ(parsed.problem, c.problem);
    }
    // Only readable texts are compared with the library's own result; ordered_json::parse would
    // throw on the malformed ones.
    if (c.problem.isEmpty()) {
        EXPECT_EQ(parsed.value, ordered_json::parse(c.text.toStdString()));
    }
}

// The limit is inclusive: 64 levels are read, 65 refused. The bracket text starts with an escaped
// quote, so a counter that took it for the end of the string would wrongly count the 2000 brackets
// after it. The unclosed array is expected to fail as malformed, although it is far deeper than
// 64.
INSTANTIATE_TEST_SUITE_P(
    Texts, RemoteJsonDepth,
    ::testing::Values(DepthCase{"SixtyFourArrays", nested(64), {}},
                      DepthCase{"SixtyFiveArrays", nested(65), TOO_DEEP},
                      DepthCase{"SixtyFourMixed", nested(64, true), {}},
                      DepthCase{"SixtyFiveMixed", nested(65, true), TOO_DEEP},
                      DepthCase{"FifteenThousandArrays", nested(15000), TOO_DEEP},
                      DepthCase{"DeepMemberBesideGoodOnes",
                                R"({"ok": true, "wg": )" + nested(100, true) + "}", TOO_DEEP},
                      DepthCase{"BracketsInsideTextDoNotCount",
                                R"({"error": "\")" + QByteArray(1000, '[') + QByteArray(1000, '{') + R"("})",
                                {}},
                      DepthCase{"NotJson", "<html>oops</html>", QStringLiteral("*")},
                      DepthCase{"NotUtf8", "{\"ok\": \"\xff\"}", QStringLiteral("*")},
                      DepthCase{"UnclosedDeepArray", QByteArray(30000, '['), QStringLiteral("*")}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer as JSON text, or the message the call failed with.
QString controller_outcome(HttpClient& http) {
    // The address only fills the settings: the tests pass a scripted client, which supplies the
    // answer itself.
    VpnSettings settings;
    settings.controller_url = QStringLiteral("http://127.0.0.1:9");
    settings.agent_token = QStringLiteral("token");
    // Only AppError becomes an outcome; any other exception leaves the function and fails the
    // test.
    try {
        return QString::fromStdString(
            vpn_api_post(http, settings, QStringLiteral("/api/agent/config"), {{"agent_id", "a"}}).dump());
    } catch (const AppError& error) {
        return error.message();
    }
}

QString proxy_outcome(HttpClient& http) {
    // Declared first so that the folder is destroyed last, after the client and the log that use
    // it.
    QTemporaryDir dir;
    const ProxyLog log(dir.filePath(QStringLiteral("proxy-api.log")));
    const ProxyApiClient client(http, log, QStringLiteral("http://127.0.0.1:9"));
    try {
        // dump() without arguments writes no spaces, which is why the expected conflict text
        // further down has none.
        return QString::fromStdString(
            client.proxy_api_post(QStringLiteral("/api/agent/proxy/check"), {{"a", 1}}, QStringLiteral("t"))
                .dump());
    } catch (const AppError& error) {
        return error.message();
    }
}

const QString CONTROLLER_REFUSES = QStringLiteral(
    "Controller nicht erreichbar: Die Antwort ist kein gültiges JSON (mehr als 64 Ebenen "
    "verschachtelt)");
// Unlike the controller's message, this one names the full request address and leaves out the
// reason in brackets, so the two need separate constants.
const QString PROXY_REFUSES = QStringLiteral(
    "Proxy-API nicht erreichbar unter http://127.0.0.1:9/api/agent/proxy/check: Die Antwort ist kein "
    "gültiges JSON.");

// The function pointer lets one table drive both clients: each row names the outcome function that
// its body is sent through.
struct DeepAnswerCase {
    const char* name;
    QString (*call)(HttpClient&);
    int status;
    QByteArray body;
    QString outcome;
};

void PrintTo(const DeepAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class DeepAnswers : public ::testing::TestWithParam<DeepAnswerCase> {};

// About 30 KB of nesting, as a hostile server sends it: each once took the manager down when the answer
// was read, copied or written to the log.
TEST_P(DeepAnswers, AreRefusedWithTheInvalidJsonMessage) {
    const DeepAnswerCase& c = GetParam();
    // Guards the table itself: a row shortened by mistake would no longer test deep nesting at
    // this size. nested(15000) has 30004 bytes. nested(7000, true) has 31504, from 3500 objects of
    // 7 bytes, 3500 arrays of 2 and the word null.
    ASSERT_GE(c.body.size(), 30000);
    ScriptedHttp http;
    http.answer.status = c.status;
    http.answer.body = c.body;
    EXPECT_EQ(c.call(http), c.outcome);
}

// A refusal must also hold when the deep part sits beside a good "ok" member, so no client may act
// on the readable half of such an answer. Status 409 differs: it yields an ordinary answer, not an
// error.
INSTANTIATE_TEST_SUITE_P(
    Clients, DeepAnswers,
    ::testing::Values(DeepAnswerCase{"ControllerError", controller_outcome, 200,
                                     R"({"error": )" + nested(15000) + "}", CONTROLLER_REFUSES},
                      DeepAnswerCase{"ControllerWg", controller_outcome, 200,
                                     R"({"ok": true, "wg": )" + nested(7000, true) + "}", CONTROLLER_REFUSES},
                      DeepAnswerCase{"ProxyError", proxy_outcome, 200,
                                     R"({"ok": false, "error": )" + nested(15000) + "}", PROXY_REFUSES},
                      DeepAnswerCase{"ProxyRemoved", proxy_outcome, 200,
                                     R"({"ok": true, "removed": )" + nested(7000, true) + "}", PROXY_REFUSES},
                      // A conflict whose body cannot be read is the plain conflict.
                      DeepAnswerCase{"ProxyConflict", proxy_outcome, 409,
                                     R"({"ok": false, "domain": )" + nested(15000) + "}",
                                     R"({"ok":false,"error":"domain already in use","_http_status":409})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer is kept as text and parsed inside the test, so a row shows exactly what a server
// would send.
struct TruthCase {
    const char* name;
    const char* answer;
    bool truthy;
};

void PrintTo(const TruthCase& c, std::ostream* out) {
    *out << c.name;
}

class JsonTruthy : public ::testing::TestWithParam<TruthCase> {};

TEST_P(JsonTruthy, PresentAndNotFalseNullZeroOrEmpty) {
    EXPECT_EQ(json_truthy(ordered_json::parse(GetParam().answer), "ok"), GetParam().truthy);
}

// Text counts by being empty or not, never by its meaning, so "no" and "false" are true. Likewise
// [0] is true because it has an element, while -0.0 equals zero and is false. An answer that is no
// object has no members and gives false instead of throwing.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonTruthy,
    ::testing::Values(
        TruthCase{"True", R"({"ok": true})", true}, TruthCase{"Absent", R"({})", false},
        TruthCase{"False", R"({"ok": false})", false}, TruthCase{"Null", R"({"ok": null})", false},
        TruthCase{"Zero", R"({"ok": 0})", false}, TruthCase{"ZeroFloat", R"({"ok": 0.0})", false},
        TruthCase{"NegativeZero", R"({"ok": -0.0})", false}, TruthCase{"One", R"({"ok": 1})", true},
        TruthCase{"Negative", R"({"ok": -1})", true}, TruthCase{"Fraction", R"({"ok": 0.5})", true},
        TruthCase{"EmptyText", R"({"ok": ""})", false}, TruthCase{"Text", R"({"ok": "no"})", true},
        TruthCase{"TextFalse", R"({"ok": "false"})", true}, TruthCase{"EmptyArray", R"({"ok": []})", false},
        TruthCase{"Array", R"({"ok": [0]})", true}, TruthCase{"EmptyObject", R"({"ok": {}})", false},
        TruthCase{"Object", R"({"ok": {"a": 1}})", true}, TruthCase{"AnswerNotAnObject", R"([true])", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
