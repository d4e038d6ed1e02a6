/*
 * Pins down how the VPN settings are written to and read from their INI file: the exact layout,
 * the defaults, what a bad value or a duplicate key does, and how the token is protected. Each
 * test gets a fresh application folder and a separate key folder from the fixture, fills the file
 * by hand or through save_vpn_settings, and reads it back with load(). Saving and loading use the
 * same key_folder(), so a token protected by one call can be read by the other.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/app_error.h"
#include "platform/timestamps.h"
#include "settings/config_store.h"
#include "settings/token_protection.h"
#include "support/temp_app_dir.h"

namespace {

class VpnIniTest : public ::testing::Test {
  protected:
    const AppLayout& layout() const { return app_.layout(); }
    // The fixture does not create this subfolder; the protection failure test relies on its first
    // save having made it.
    QString key_folder() const { return keys_.path() + "/veltrane-appserver"; }

    void write_text(const QByteArray& content) {
        QFile file(layout().VPN_CONFIG_FILE);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // Opened without text mode, so line ends come back exactly as stored.
    QByteArray written() const {
        QFile file(layout().VPN_CONFIG_FILE);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    VpnSettings load() const { return load_vpn_settings(layout(), key_folder()); }

    TempAppDir app_;
    QTemporaryDir keys_;
};

// The last part gets a LINE_END too, so a final "" stands for a blank line at the end of the file.
QByteArray lines(std::initializer_list<const char*> parts) {
    QByteArray text;
    for (const char* part : parts) {
        text += part;
        text += LINE_END;
    }
    return text;
}

TEST_F(VpnIniTest, MissingFileGivesDefaults) {
    EXPECT_EQ(load(), VpnSettings{});
    EXPECT_FALSE(QFile::exists(layout().VPN_CONFIG_FILE));
}

TEST_F(VpnIniTest, WritesTheExactFileFormWithAnEmptyToken) {
    VpnSettings settings;
    settings.enabled = true;
    settings.controller_url = "https://vpn.example.org";
    settings.agent_id = "agent-7";
    settings.heartbeat_interval = 45;
    save_vpn_settings(layout(), settings, key_folder());
    // An empty token is written as nothing after "= ", without a protection prefix.
    EXPECT_EQ(written(), lines({"[vpn]", "enabled = true", "controller_url = https://vpn.example.org",
                                "agent_token = ", "agent_id = agent-7", "autoconnect = false",
                                "heartbeat_interval = 45", ""}));
}

TEST_F(VpnIniTest, TokenIsStoredProtectedAndReadBackPlain) {
    VpnSettings settings;
    settings.agent_token = "s3cr3t-T0ken";
    settings.autoconnect = true;
    save_vpn_settings(layout(), settings, key_folder());

    const QByteArray file = written();
    EXPECT_FALSE(file.contains("s3cr3t-T0ken"));
#ifdef Q_OS_WIN
    // Only the prefix is compared, as it differs by platform; the rest of the value is covered by
    // the round trip below.
    EXPECT_TRUE(file.contains(QByteArray("agent_token = dpapi:")));
#else
    EXPECT_TRUE(file.contains(QByteArray("agent_token = sodium:")));
#endif
    EXPECT_EQ(load(), settings);
}

TEST_F(VpnIniTest, PlainTokenTypedByHandIsUsedAndProtectedOnTheNextSave) {
    // The value carries no protection prefix, so load takes it as the token itself.
    write_text("[vpn]\nagent_token = typed-by-hand\n");
    VpnSettings settings = load();
    EXPECT_EQ(settings.agent_token, "typed-by-hand");

    save_vpn_settings(layout(), settings, key_folder());
    EXPECT_FALSE(written().contains("typed-by-hand"));
    EXPECT_EQ(load().agent_token, "typed-by-hand");
}

TEST_F(VpnIniTest, KeysAreComparedWithoutCaseButTheSectionIsNot) {
    write_text("[vpn]\nEnabled = yes\nCONTROLLER_URL = http://c\nHeartbeat_Interval = 12\n");
    const VpnSettings settings = load();
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.controller_url, "http://c");
    EXPECT_EQ(settings.heartbeat_interval, 12);

    // The section name differs in case, so its enabled = yes is not picked up and the defaults
    // remain.
    write_text("[VPN]\nenabled = yes\n");
    EXPECT_EQ(load(), VpnSettings{});
}

TEST_F(VpnIniTest, BadValueKeepsTheFieldsBeforeIt) {
    // "on" and "1" both count as true and the spaces around a1 are dropped. "15s" is not a whole
    // number, so heartbeat_interval keeps its default while the five fields before it stay.
    write_text(
        "[vpn]\nenabled = on\ncontroller_url = http://c\nagent_token = t\nagent_id =   a1  \nautoconnect = "
        "1\n"
        "heartbeat_interval = 15s\n");
    VpnSettings expected;
    expected.enabled = true;
    expected.controller_url = "http://c";
    expected.agent_token = "t";
    expected.agent_id = "a1";
    expected.autoconnect = true;
    EXPECT_EQ(load(), expected);

    // The first field is already bad, so the valid controller_url after it is not taken either.
    write_text("[vpn]\nenabled = ja\ncontroller_url = http://c\n");
    EXPECT_EQ(load(), VpnSettings{});

    write_text("[vpn]\ncontroller_url = http://c\nautoconnect = maybe\nheartbeat_interval = 5\n");
    VpnSettings partial;
    partial.controller_url = "http://c";
    EXPECT_EQ(load(), partial);
}

TEST_F(VpnIniTest, UnreadableFileGivesDefaults) {
    // Without case, ENABLED repeats enabled. A duplicate key voids the whole file, unlike a bad
    // value, so even the controller_url before it is lost.
    write_text("[vpn]\nenabled = true\ncontroller_url = http://c\nENABLED = false\n");
    EXPECT_EQ(load(), VpnSettings{});
}

#ifndef Q_OS_WIN
// Windows' data protection has no key file that could be broken.
TEST_F(VpnIniTest, SaveWithAProtectionFailureThrowsAndKeepsTheOldFile) {
    VpnSettings settings;
    settings.agent_token = "first";
    save_vpn_settings(layout(), settings, key_folder());
    const QByteArray before = written();

    // A key file that holds no key makes the token unprotectable.
    QFile key(key_folder() + "/token.key");
    ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write("short");
    key.close();
    settings.agent_token = "second";
    EXPECT_THROW(save_vpn_settings(layout(), settings, key_folder()), AppError);
    // The bytes are compared rather than loaded settings, since a load would need the key that was
    // just overwritten.
    EXPECT_EQ(written(), before);
}
#endif

}  // namespace
