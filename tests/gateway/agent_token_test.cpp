/*
 * Tests how agent tokens are made and found again, which names a token's pattern list admits, and
 * how repeated failures are slowed down. Token records hold hashes, so the lookup test builds them
 * with agent_token_hash() and then searches with the plain token. The throttle gets its clock as a
 * function, which lets its test move time forward without waiting. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "auth/agent_token.h"
#include "auth/failure_throttle.h"
#include "auth/token_scope.h"

namespace {

using std::chrono::milliseconds;

TEST(AgentToken, IsRandomHeaderSafeAndFoundOnlyByItsExactTextWhileNotRevoked) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string token = generate_agent_token();
        // rfind() with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(token.rfind("vgw_", 0), 0u);
        EXPECT_EQ(token.size(), 4u + 43u);
        EXPECT_EQ(
            token.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_", 4),
            std::string::npos)
            << token;
        seen.insert(token);
    }
    // The set drops duplicates, so 50 entries mean that all generated tokens differ.
    EXPECT_EQ(seen.size(), 50u);

    const std::string secret = generate_agent_token();
    // The wanted record is second, so a lookup that stopped at the first record would return the
    // wrong id or nothing.
    const std::vector<TokenRecord> tokens = {
        {1, agent_token_hash("other"), "", "*", "*", 0, false},
        {2, agent_token_hash(secret), "", "*", "*", 0, false},
    };
    EXPECT_EQ(agent_token_hash(secret).size(), 32u);
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_TRUE(find_agent_token(tokens, secret));
    EXPECT_EQ(find_agent_token(tokens, secret)->id, 2);
    EXPECT_FALSE(find_agent_token(tokens, secret + "x"));
    EXPECT_FALSE(find_agent_token(tokens, secret.substr(0, secret.size() - 1)));
    EXPECT_FALSE(find_agent_token(tokens, ""));

    // Only the revoked flag differs from the list that matched above, so the flag alone must cause
    // the refusal.
    std::vector<TokenRecord> revoked = tokens;
    revoked[1].revoked = true;
    EXPECT_FALSE(find_agent_token(revoked, secret));
}

TEST(TokenScope, PatternsMatchWholeNames) {
    struct Case {
        std::string patterns;
        std::string name;
        bool admitted;
    };
    // A star may stand for nothing, as "*-test" admits "-test", and the hyphen before the star
    // keeps kunde10 out of kunde1's pattern. A comma separates patterns and is never part of one,
    // so "one,two" does not admit the name "one,two". An empty list admits nothing, not even the
    // empty name.
    const std::vector<Case> cases = {
        {"*", "anything", true},
        {"appserver-kunde1-*", "appserver-kunde1-pc-1a2b3c4d", true},
        {"appserver-kunde1-*", "appserver-kunde10-pc", false},
        {"appserver-kunde1-*", "x-appserver-kunde1-pc", false},
        {"shop", "shop", true},
        {"shop", "shop2", false},
        {"shop", "sho", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXcYYb", false},
        {"one,two", "two", true},
        {"one,two", "one,two", false},
        {"", "", false},
        {",", "", false},
        {"*-test", "-test", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scope_admits(c.patterns, c.name), c.admitted) << c.patterns << " / " << c.name;
    }
}

// scope_problem() returns an empty text for a usable list. Empty items, blanks, line breaks,
// non-ASCII letters and a question mark must each give a problem text.
TEST(TokenScope, OnlyPlainPatternListsAreAccepted) {
    EXPECT_EQ(scope_problem("*"), "");
    EXPECT_EQ(scope_problem("appserver-Kunde1-*,shop.test_1"), "");
    for (const std::string bad : {"", "a,,b", "a,", "a b", "ä*", "a\nb", "a?"}) {
        EXPECT_NE(scope_problem(bad), "") << bad;
    }
}

TEST(FailureThrottle, DelaysGrowAfterTheFreeFailuresUpToTheBoundPerAddress) {
    std::chrono::steady_clock::time_point now{};
    // The clock captures now by reference, so changing the variable later moves the throttle's
    // time.
    FailureThrottle throttle([&now] { return now; });
    std::vector<milliseconds> delays;
    for (int i = 0; i < 10; ++i) {
        delays.push_back(throttle.record_failure("192.0.2.1"));
    }
    // Three failures are free, the fourth costs 250 ms, and each further one doubles the delay
    // until it stays at 4000 ms from the eighth on.
    const std::vector<milliseconds> expected = {
        milliseconds{0},    milliseconds{0},    milliseconds{0},    milliseconds{250},  milliseconds{500},
        milliseconds{1000}, milliseconds{2000}, milliseconds{4000}, milliseconds{4000}, milliseconds{4000}};
    EXPECT_EQ(delays, expected);
    // Another address has its own count.
    EXPECT_EQ(throttle.record_failure("192.0.2.2"), milliseconds{0});

    // A success clears the count; so does a long quiet time.
    throttle.record_success("192.0.2.1");
    EXPECT_EQ(throttle.record_failure("192.0.2.1"), milliseconds{0});
    // With the failure recorded earlier this address now has six, so without the quiet time the
    // next one would cost 2000 ms.
    for (int i = 0; i < 5; ++i) {
        throttle.record_failure("192.0.2.2");
    }
    // One second past the limit, so the test does not depend on what happens exactly at it.
    now += FailureThrottle::FORGET_AFTER + std::chrono::seconds{1};
    EXPECT_EQ(throttle.record_failure("192.0.2.2"), milliseconds{0});
}

}  // namespace
