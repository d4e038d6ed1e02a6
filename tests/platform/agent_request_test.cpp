/*
 * Builds agent requests with agent_json_request and inspects the finished HttpRequest; nothing is
 * sent. Base address, path, JSON value and token go in, and either URL, headers and body come out
 * or an AppError refuses the token. The token test runs once per table row, whose sent field says
 * which outcome is due, while the URL test varies the base address alone.
 */
#include "platform/agent_request.h"

#include <gtest/gtest.h>

#include "platform/app_error.h"
#include "support/qstring_printer.h"

namespace {

using nlohmann::ordered_json;

struct TokenCase {
    const char* name;
    QString token;
    bool sent;
};

void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.name;
}

class AgentRequestToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(AgentRequestToken, GoesIntoItsHeaderOnlyWhenItAddsNoLines) {
    const TokenCase& c = GetParam();
    try {
        // The checks below the call are reached when the token was accepted, the catch block when
        // it was refused, so sent is compared on both paths.
        const HttpRequest request = agent_json_request(QStringLiteral("http://127.0.0.1:9"),
                                                       QStringLiteral("/p"), {{"b", "ä"}, {"a", 1}}, c.token);
        EXPECT_TRUE(c.sent);
        EXPECT_EQ(request.url, QStringLiteral("http://127.0.0.1:9/p"));
        EXPECT_EQ(request.headers,
                  (QList<QPair<QByteArray, QByteArray>>{{"Content-Type", "application/json"},
                                                        {"X-Agent-Token", c.token.toUtf8()}}));
        EXPECT_EQ(request.body, R"({"b": "\u00e4", "a": 1})");
    } catch (const AppError& error) {
        EXPECT_FALSE(c.sent);
        EXPECT_EQ(error.message(),
                  QStringLiteral("Das Agent-Token darf keine Zeilenumbrüche oder Steuerzeichen enthalten."));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, AgentRequestToken,
    ::testing::Values(TokenCase{"Plain", QStringLiteral("Geheim-4711"), true},
                      TokenCase{"BlanksAndSymbols", QStringLiteral(" tok en:=/+ "), true},
                      TokenCase{"NonAscii", QStringLiteral("Schlüssel€"), true},
                      TokenCase{"CrLfWithSecondHeader", QStringLiteral("tok\r\nX-Admin: 1"), false},
                      TokenCase{"LineFeed", QStringLiteral("tok\nX-Admin: 1"), false},
                      TokenCase{"CarriageReturn", QStringLiteral("tok\r"), false},
                      TokenCase{"Tab", QStringLiteral("tok\tx"), false},
                      TokenCase{"Nul", QString(QStringLiteral("tok")) + QChar(0) + QStringLiteral("x"),
                                false},
                      TokenCase{"Delete", QStringLiteral("tok\x7f"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentRequestUrl, JoinsThePathToTheBaseWithoutBlanksOrTrailingSlashes) {
    const struct {
        QString base;
        QString url;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("http://127.0.0.1:9/api/x")},
        {QStringLiteral("  http://127.0.0.1:9/// "), QStringLiteral("http://127.0.0.1:9/api/x")},
        {QStringLiteral("http://127.0.0.1:9/agent/"), QStringLiteral("http://127.0.0.1:9/agent/api/x")},
        {QStringLiteral(" / "), QStringLiteral("/api/x")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            agent_json_request(c.base, QStringLiteral("/api/x"), ordered_json::object(), QStringLiteral("t"))
                .url,
            c.url)
            << c.base.toStdString();
    }
}

}  // namespace
