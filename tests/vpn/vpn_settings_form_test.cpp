/*
 * Checks the conversion between what the user typed and the settings that are stored, without a
 * dialog. vpn_settings_from_entry trims, limits and completes the typed texts or throws an
 * AppError, and vpn_settings_entry goes the other way.
 */
#include "vpn/vpn_settings_form.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "platform/app_error.h"
#include "support/qstring_printer.h"

namespace {

// Enabled and with an id, so no id is generated and the heartbeat alone decides between saved and
// refused.
VpnSettingsEntry entry_with(const QString& heartbeat) {
    VpnSettingsEntry entry;
    entry.enabled = true;
    entry.agent_id = QStringLiteral("agent-1");
    entry.heartbeat = heartbeat;
    return entry;
}

// 0 can mark a refusal because numbers that are too small are raised to 10: both 5 and -7 are
// saved as 10.
struct HeartbeatCase {
    const char* name;
    const char* typed;
    int saved;  // 0: refused
};

void PrintTo(const HeartbeatCase& c, std::ostream* out) {
    *out << c.name;
}

class HeartbeatEntryTest : public ::testing::TestWithParam<HeartbeatCase> {};

TEST_P(HeartbeatEntryTest, SavedOrRefused) {
    const HeartbeatCase& c = GetParam();
    if (c.saved == 0) {
        // An exception of another type is not caught here and fails the test.
        try {
            vpn_settings_from_entry(entry_with(c.typed), "host");
            FAIL() << "accepted";
        } catch (const AppError& error) {
            EXPECT_EQ(error.message(), "Heartbeat muss eine Zahl sein.");
        }
    } else {
        EXPECT_EQ(vpn_settings_from_entry(entry_with(c.typed), "host").heartbeat_interval, c.saved);
    }
}

// gtest wants unique names of letters and digits, hence words instead of the typed text.
INSTANTIATE_TEST_SUITE_P(
    Entries, HeartbeatEntryTest,
    ::testing::Values(HeartbeatCase{"Plain", "45", 45}, HeartbeatCase{"Blanks", " 60 ", 60},
                      HeartbeatCase{"PlusSign", "+20", 20}, HeartbeatCase{"Five", "5", 10},
                      HeartbeatCase{"Negative", "-7", 10}, HeartbeatCase{"Empty", "", 0},
                      HeartbeatCase{"Fraction", "12.5", 0}, HeartbeatCase{"Word", "zehn", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VpnSettingsEntryTest, UrlTrimmedTokenKeptAsTyped) {
    VpnSettingsEntry entry = entry_with("30");
    entry.controller_url = "  https://vpn.example.net/// ";
    entry.agent_token = " geheim ";
    entry.agent_id = "  agent-7 ";
    entry.autoconnect = true;
    const VpnSettings settings = vpn_settings_from_entry(entry, "host");
    EXPECT_EQ(settings.controller_url, "https://vpn.example.net");
    EXPECT_EQ(settings.agent_token, " geheim ");
    EXPECT_EQ(settings.agent_id, "agent-7");
    EXPECT_TRUE(settings.enabled);
    EXPECT_TRUE(settings.autoconnect);
}

TEST(VpnSettingsEntryTest, EnabledAgentWithoutIdGetsAGeneratedOneDisabledKeepsItEmpty) {
    VpnSettingsEntry entry = entry_with("30");
    // Blanks alone count as no id. Mein Büro-PC becomes mein-büro-pc, in lower case with the blank
    // turned into a hyphen and the umlaut kept, followed by eight hex digits.
    entry.agent_id = "   ";
    EXPECT_TRUE(QRegularExpression("^appserver-mein-b\u00fcro-pc-[0-9a-f]{8}$")
                    .match(vpn_settings_from_entry(entry, "Mein Büro-PC").agent_id)
                    .hasMatch());
    entry.enabled = false;
    EXPECT_EQ(vpn_settings_from_entry(entry, "Mein Büro-PC").agent_id, "");
}

TEST(VpnSettingsEntryTest, EntryShowsTheSettings) {
    VpnSettings settings;
    settings.heartbeat_interval = 42;
    settings.agent_token = "t";
    const VpnSettingsEntry entry = vpn_settings_entry(settings);
    EXPECT_EQ(entry.heartbeat, "42");
    EXPECT_EQ(entry.agent_token, "t");
    EXPECT_FALSE(entry.enabled);
}

}  // namespace
