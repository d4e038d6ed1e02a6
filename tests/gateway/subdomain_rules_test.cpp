/*
 * Fixes which names subdomain_problem accepts: an empty result means accepted, any other text is
 * the reason for the refusal.
 */
#include <gtest/gtest.h>

#include "api/subdomain_rules.h"

namespace {

TEST(SubdomainRules, OneLowerCaseLabelThatIsNotReserved) {
    // A DNS label has at most 63 characters, so 63 is accepted here and 64 refused below.
    const std::vector<std::string> accepted = {"shop", "a", "kunde-1", "1shop", std::string(63, 'a'),
                                               "x-y-z"};
    for (const std::string& subdomain : accepted) {
        EXPECT_EQ(subdomain_problem(subdomain), "") << subdomain;
    }
    // The name with a zero byte needs its explicit length 5, or the string would end at "sh".
    const std::vector<std::string> refused = {
        "",
        std::string(64, 'a'),
        "shop.evil",  // two labels
        "shop.",      // a trailing dot
        "Shop",       // upper case
        "shop\n",     // a line break
        std::string("sh\0op", 5),
        "shop\r",
        "sh op",
        "-shop",
        "shop-",
        "xn--bcher-kva",  // Punycode
        "shöp",
        "*",
        "shop/x",
        "www",
        "api",
        "mail",
        "admin",
    };
    for (const std::string& subdomain : refused) {
        EXPECT_NE(subdomain_problem(subdomain), "") << subdomain;
    }
    EXPECT_NE(subdomain_problem("admin").find("reserviert"), std::string::npos);
}

}  // namespace
