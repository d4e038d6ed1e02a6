/*
 * Checks the hub's text validators with tables of accepted and refused inputs: keys, addresses,
 * interface addresses with a prefix, and interface names. Each test loops over its table with
 * EXPECT, so a wrong row is printed and the remaining rows still run. Many refused rows differ
 * from an accepted one by a single character, which pins down the exact border.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <string>

#include "hub/hub_values.h"

namespace {

// 32 bytes make 44 characters: 43 that carry data and one "=" of padding.
std::string key_of_byte(char byte) {
    return QByteArray(32, byte).toBase64().toStdString();
}

struct Case {
    std::string text;
    bool accepted;
};

}  // namespace

TEST(HubValues, KeysAreBase64OfExactly32Bytes) {
    const std::string valid = key_of_byte('\x07');
    std::string extra_bits = valid;
    // "B" sets one of the two bits past the 256th, which wg refuses.
    extra_bits[42] = 'B';
    // Some refused keys keep the length of 44 and still hold the wrong number of bytes: "A" in
    // place of the "=" makes 33, "==" at the end makes 31.
    const Case cases[] = {
        {valid, true},
        {key_of_byte('\xff'), true},
        {extra_bits, false},
        {valid.substr(0, 43), false},
        {valid + "=", false},
        {valid.substr(0, 43) + "A", false},
        {valid.substr(0, 42) + "==", false},
        {"-" + valid.substr(1), false},
        {valid.substr(0, 20) + "\n" + valid.substr(21), false},
        {valid.substr(0, 20) + " " + valid.substr(21), false},
        // The URL alphabet's "-" and "_" instead of "+" and "/".
        {QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding).toStdString(), false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_wireguard_key(c.text), c.accepted) << c.text;
    }
}

TEST(HubValues, Ipv4AddressesInTheirPlainForm) {
    // The whole text has to match: four numbers from 0 to 255 without sign or leading zeros, and
    // nothing before or after them, not even a line break.
    const Case cases[] = {
        {"10.66.0.2", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"10.66.0.256", false},
        {"10.66.0", false},
        {"10.66.0.2.1", false},
        {"010.66.0.2", false},
        {"10.66.00.2", false},
        {"10.66..2", false},
        {"10.66.0.2/32", false},
        {" 10.66.0.2", false},
        {"10.66.0.2\n", false},
        {"+10.66.0.2", false},
        {"10.66.0.1000", false},
        {"::1", false},
        {"", false},
        {"10.66.0.2 peer x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_ipv4_address(c.text), c.accepted) << c.text;
    }
}

TEST(HubValues, HubAddressCarriesAPrefixThatLeavesRoomForAgents) {
    // Prefixes from 8 to 30 pass. A /30 has two host addresses, one for the hub and one for an
    // agent.
    const Case cases[] = {
        {"10.66.0.1/24", true},   {"10.66.0.1/8", true},    {"10.66.0.1/30", true},   {"10.66.0.1/7", false},
        {"10.66.0.1/31", false},  {"10.66.0.1/32", false},  {"10.66.0.1", false},     {"10.66.0.1/", false},
        {"10.66.0.1/024", false}, {"10.66.0.1/24/", false}, {"10.66.0.1/24 ", false}, {"/24", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_hub_interface_address(c.text), c.accepted) << c.text;
    }
}

TEST(HubValues, InterfaceNamesThatNoToolReadsAsSomethingElse) {
    // Linux allows 15 characters, which the name ending in "o" reaches and the one ending in "p"
    // exceeds. A leading "-" would look like an option to a command.
    const Case cases[] = {
        {"vgw0", true},   {"wg_gateway-1.a", true}, {"abcdefghijklmno", true}, {"abcdefghijklmnop", false},
        {"", false},      {"-vgw0", false},         {".vgw0", false},          {"..", false},
        {"vgw/0", false}, {"vgw 0", false},         {"vgw0\n", false},         {"vgw:0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_interface_name(c.text), c.accepted) << c.text;
    }
}
