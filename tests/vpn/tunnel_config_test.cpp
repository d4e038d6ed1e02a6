#include "vpn/tunnel_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/app_error.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"
#ifdef Q_OS_WIN
#include "platform/windows/owner_only_rules.h"
#endif

namespace {

using nlohmann::ordered_json;

const char* const SERVER_KEY = "hKl6mMb8d4jN9HwN2bPpQEXAMPLEEXAMPLEEXAMPLE0=";
const char* const PRIVATE_KEY = "cGrivateKeyPrivateKeyPrivateKeyPrivateKey0=";

ordered_json complete() {
    return ordered_json{{"address", "10.66.0.7/32"},
                        {"server_public_key", SERVER_KEY},
                        {"endpoint", "vpn.example.net:51820"},
                        {"allowed_ips", "10.66.0.0/24"},
                        {"persistent_keepalive", 15}};
}

class TunnelConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QDir().mkpath(layout().VPN_DIR);
        QFile key(layout().VPN_PRIVATE_KEY);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write(QByteArray(PRIVATE_KEY) + "\n");
    }
    const AppLayout& layout() const { return dir.layout(); }
    TempAppDir dir;
};

TEST_F(TunnelConfigTest, NineLinesOwnerOnlyAndTheAddressWithoutPrefix) {
    EXPECT_EQ(write_vpn_tunnel_config(layout(), complete()), "10.66.0.7");
    EXPECT_EQ(
        read_text(layout().VPN_TUNNEL_CONF),
        with_line_ends(
            QStringLiteral(
                "[Interface]\nPrivateKey = %1\nAddress = 10.66.0.7/32\n\n[Peer]\nPublicKey = %2\n"
                "Endpoint = vpn.example.net:51820\nAllowedIPs = 10.66.0.0/24\nPersistentKeepalive = 15\n")
                .arg(PRIVATE_KEY, SERVER_KEY)));
#ifdef Q_OS_WIN
    // Windows keeps the file to its owner by its access list, which Qt's permission bits do not show.
    EXPECT_EQ(owner_only_problem(QDir::toNativeSeparators(layout().VPN_TUNNEL_CONF).toStdWString()), "");
#else
    EXPECT_EQ(QFile::permissions(layout().VPN_TUNNEL_CONF), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                QFileDevice::ReadUser |
                                                                QFileDevice::WriteUser);
#endif
}

TEST_F(TunnelConfigTest, DefaultsForMissingAllowedIpsAndKeepalive) {
    ordered_json wg = complete();
    wg.erase("allowed_ips");
    wg.erase("persistent_keepalive");
    wg["address"] = "10.66.0.9";
    EXPECT_EQ(write_vpn_tunnel_config(layout(), wg), "10.66.0.9");
    const QString text = read_text(layout().VPN_TUNNEL_CONF);
    EXPECT_TRUE(text.contains("AllowedIPs = " + layout().VPN_OVERLAY_SUBNET + LINE_END));
    EXPECT_TRUE(text.endsWith(with_line_ends(QStringLiteral("PersistentKeepalive = 25\n"))));
}

TEST_F(TunnelConfigTest, KeepaliveAsTextOrFraction) {
    ordered_json wg = complete();
    wg["persistent_keepalive"] = " 30 ";
    write_vpn_tunnel_config(layout(), wg);
    EXPECT_TRUE(read_text(layout().VPN_TUNNEL_CONF)
                    .endsWith(with_line_ends(QStringLiteral("PersistentKeepalive = 30\n"))));
    wg["persistent_keepalive"] = 20.9;
    write_vpn_tunnel_config(layout(), wg);
    EXPECT_TRUE(read_text(layout().VPN_TUNNEL_CONF)
                    .endsWith(with_line_ends(QStringLiteral("PersistentKeepalive = 20\n"))));
}

TEST_F(TunnelConfigTest, MissingPrivateKeyFailsWithTheFileError) {
    QFile::remove(layout().VPN_PRIVATE_KEY);
    try {
        write_vpn_tunnel_config(layout(), complete());
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().contains("private.key")) << error.message().toStdString();
    }
    EXPECT_FALSE(QFile::exists(layout().VPN_TUNNEL_CONF));
}

struct RefusedCase {
    const char* name;
    const char* key;
    ordered_json value;  // null: the key is removed
    const char* message_start;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedParametersTest : public TunnelConfigTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedParametersTest, LeaveTheFileAsItWas) {
    write_vpn_tunnel_config(layout(), complete());
    const QByteArray before = read_all(layout().VPN_TUNNEL_CONF);
    ordered_json wg = complete();
    if (GetParam().value.is_null()) {
        wg.erase(GetParam().key);
    } else {
        wg[GetParam().key] = GetParam().value;
    }
    try {
        write_vpn_tunnel_config(layout(), wg);
        FAIL() << "accepted";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(GetParam().message_start)))
            << error.message().toStdString();
    }
    EXPECT_EQ(read_all(layout().VPN_TUNNEL_CONF), before);
}

const char* const INCOMPLETE = "Controller lieferte eine unvollständige WireGuard-Konfiguration.";
const char* const INVALID = "Controller lieferte eine ungültige WireGuard-Konfiguration";
const char* const ADDRESS_ROUTES_HOST =
    "Controller lieferte eine ungültige WireGuard-Konfiguration: Der Wert für address würde den eigenen "
    "Verkehr dieses Computers in den Tunnel leiten; Standardrouten (/0), Präfixe kürzer als /8 sowie "
    "Loopback-, Link-Local-, Multicast- und unspezifizierte Adressen werden nicht übernommen.";
const char* const ALLOWED_IPS_ROUTE_HOST =
    "Controller lieferte eine ungültige WireGuard-Konfiguration: Der Wert für allowed_ips würde den eigenen "
    "Verkehr dieses Computers in den Tunnel leiten;";
const char* const ADDRESS_FORM =
    "Controller lieferte eine ungültige WireGuard-Konfiguration: Der Wert für address hat keine gültige "
    "Form.";

INSTANTIATE_TEST_SUITE_P(
    Parameters, RefusedParametersTest,
    ::testing::Values(
        RefusedCase{"MissingAddress", "address", nullptr, INCOMPLETE},
        RefusedCase{"MissingServerKey", "server_public_key", nullptr, INCOMPLETE},
        RefusedCase{"MissingEndpoint", "endpoint", nullptr, INCOMPLETE},
        RefusedCase{"EmptyAddress", "address", "", INCOMPLETE},
        RefusedCase{"EmptyAllowedIps", "allowed_ips", "", INCOMPLETE},
        RefusedCase{"KeepaliveWord", "persistent_keepalive", "oft", INVALID},
        RefusedCase{"KeepaliveNegative", "persistent_keepalive", -1, INVALID},
        RefusedCase{"KeepaliveTooLarge", "persistent_keepalive", 70000, INVALID},
        RefusedCase{"AddressWithPostUpLine", "address", "10.66.0.7/32\nPostUp = rm -rf /", INVALID},
        RefusedCase{"EndpointWithSecondPeer", "endpoint", "vpn.example.net:51820\r\n[Peer]", INVALID},
        RefusedCase{"AllowedIpsWithDnsLine", "allowed_ips", "0.0.0.0/0\nDNS = 203.0.113.1", INVALID},
        RefusedCase{"ServerKeyWithLineBreak", "server_public_key", std::string(SERVER_KEY) + "\n", INVALID},
        RefusedCase{"ServerKeyOfWrongForm", "server_public_key", "kein schluessel", INVALID},
        RefusedCase{"AddressUnicodeLineSeparator", "address", "10.66.0.7/32\u2028PostUp = x", INVALID},
        RefusedCase{"AddressNotAnAddress", "address", "eins.zwei", INVALID},
        RefusedCase{"AddressPrefixTooLong", "address", "10.66.0.7/33", INVALID},
        RefusedCase{"EndpointWithoutPort", "endpoint", "vpn.example.net", INVALID},
        RefusedCase{"EndpointPortTooLarge", "endpoint", "vpn.example.net:70000", INVALID},
        RefusedCase{"AllowedIpsNotPrefixes", "allowed_ips", "10.66.0.0/24, alles", INVALID},
        RefusedCase{"AddressNotText", "address", 42, INVALID},
        RefusedCase{"AddressLoopback", "address", "127.0.0.1/8", ADDRESS_ROUTES_HOST},
        RefusedCase{"AddressIpv6LinkLocal", "address", "10.66.0.7/32, fe80::7/64", ADDRESS_ROUTES_HOST},
        RefusedCase{"AddressIpv6WithTwoGaps", "address", "fd00::1::7/64", ADDRESS_FORM},
        RefusedCase{"AllowedIpsDefaultRoutes", "allowed_ips", "0.0.0.0/0, ::/0", ALLOWED_IPS_ROUTE_HOST},
        RefusedCase{"AllowedIpsShorterThanSlash8", "allowed_ips", "10.66.0.0/24, 0.0.0.0/1, 128.0.0.0/1",
                    ALLOWED_IPS_ROUTE_HOST}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelConfigTest, PlainFormsAccepted) {
    ordered_json wg = complete();
    wg["address"] = "10.66.0.7/32, fd00:66::7/128";
    wg["endpoint"] = "[2001:db8::1]:51820";
    wg["allowed_ips"] = "10.66.0.0/24,fd00:66::/64";
    EXPECT_EQ(write_vpn_tunnel_config(layout(), wg), "10.66.0.7");
    wg["endpoint"] = "203.0.113.5:51820";
    EXPECT_NO_THROW(write_vpn_tunnel_config(layout(), wg));
}

}  // namespace
