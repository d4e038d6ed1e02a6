/*
 * Seals text for the current user and opens it again, checking that the bytes survive unchanged
 * and that damaged or foreign input yields no value instead of wrong text.
 */
#include "platform/windows_data_protection.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct SecretCase {
    const char* name;
    std::string plain;
};

std::string random_bytes(size_t count) {
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 generator(7);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

class DataProtectionRoundTrip : public testing::TestWithParam<SecretCase> {};

TEST_P(DataProtectionRoundTrip, GivesBackTheExactBytes) {
    const std::string& plain = GetParam().plain;
    const auto sealed = protect_for_current_user(plain);
    ASSERT_TRUE(sealed.has_value());
    // Sealed data must not contain the first 16 plain bytes. An empty text is found at position 0
    // of any string, hence the other expected value.
    EXPECT_EQ(sealed->find(plain.substr(0, 16)), plain.empty() ? 0u : std::string::npos);
    const auto opened = unprotect_for_current_user(*sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
}

// The length 17 for NulBytes is 16 written characters plus the literal's own terminator; without
// it the text would stop at "vor".
INSTANTIATE_TEST_SUITE_P(
    Secrets, DataProtectionRoundTrip,
    testing::Values(SecretCase{"Umlauts", "Grüße aus Köln: Äpfel, Öl, Übermaß, € und 日本"},
                    SecretCase{"NulBytes", std::string("vor\0mitte\0\0nach\0", 17)},
                    SecretCase{"SeventyKilobytes", random_bytes(70 * 1024)}, SecretCase{"Empty", ""}),
    [](const testing::TestParamInfo<SecretCase>& info) { return std::string(info.param.name); });

TEST(DataProtection, RefusesATamperedBlob) {
    auto sealed = protect_for_current_user("agent-token-1234567890");
    ASSERT_TRUE(sealed.has_value());
    (*sealed)[sealed->size() / 2] ^= 0x5a;
    EXPECT_FALSE(unprotect_for_current_user(*sealed).has_value());
    EXPECT_FALSE(unprotect_for_current_user("no protected data").has_value());
}

}  // namespace
