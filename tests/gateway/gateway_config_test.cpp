/*
 * Checks load_gateway_config() on four points: defaults, explicit values, refusals and the
 * packaged example. The fixture's write() puts a text into a temporary gateway.ini and returns its
 * path for the loader, and refusal() wraps both steps and turns the exception into its message.
 * The last test skips the fixture's file and reads one from the source tree.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "config/gateway_config.h"

namespace {

// googletest builds a new fixture for each test, so each one gets its own directory, which is
// removed together with the object.
class GatewayConfigTest : public ::testing::Test {
  protected:
    // There is no explicit close: the QFile is destroyed on return, which flushes and closes it
    // before the caller opens the path. Truncate matters because refusal() writes the same file
    // again and again.
    std::string write(const std::string& content) {
        const QString path = dir_.filePath(QStringLiteral("gateway.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.c_str());
        return path.toStdString();
    }
    // The message of a file that must be refused.
    std::string refusal(const std::string& content) {
        // Only std::runtime_error is taken as a refusal; another type would escape and fail the
        // test. If the file is accepted, the empty result makes the caller's search for the key
        // fail too.
        try {
            load_gateway_config(write(content));
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        ADD_FAILURE() << "accepted:\n" << content;
        return {};
    }

    QTemporaryDir dir_;
};

// Ends inside the [gateway] section, so a key appended to it still belongs there, while an
// appended header opens the next section.
const std::string MINIMAL =
    "[gateway]\noverlay_subnet = 10.66.0.0/24\npublic_endpoint = vpn.example.org:51820\n"
    "public_domain = example.org\n";

TEST_F(GatewayConfigTest, AMinimalFileGetsTheDefaultsDerivedFromTheSubnet) {
    const GatewayConfig config = load_gateway_config(write(MINIMAL));
    EXPECT_EQ(config.overlay.text(), "10.66.0.0/24");
    // The first host address of the subnet becomes the gateway's own. The hub address adds the
    // prefix length to it, and the proxy API listens on it with port 8090.
    EXPECT_EQ(ipv4_text(config.gateway_address), "10.66.0.1");
    EXPECT_EQ(config.hub.address_cidr, "10.66.0.1/24");
    EXPECT_EQ(config.hub.interface_name, "vgw0");
    EXPECT_EQ(config.hub.listen_port, 51820);
    // The controller API stays on the loopback address by default and does not follow the subnet.
    EXPECT_EQ(config.controller_listen.text(), "127.0.0.1:8080");
    EXPECT_EQ(config.proxy_api_listen.text(), "10.66.0.1:8090");
    EXPECT_EQ(config.heartbeat_interval_s, 30);
    EXPECT_EQ(config.database_path(), "/var/lib/veltrane-gateway/gateway.sqlite3");
}

TEST_F(GatewayConfigTest, EveryKeyCanBeSet) {
    // The values checked here differ from the defaults in the test above wherever that one checks
    // them, so a key that was ignored would show.
    const GatewayConfig config = load_gateway_config(write(
        "[gateway]\noverlay_subnet = 10.70.0.0/16\npublic_endpoint = 203.0.113.5:51000\npublic_domain = "
        "apps.example.net\n"
        "controller_listen = 127.0.0.2:9000\nproxy_api_listen = 10.70.0.9:8091\nheartbeat_interval = 60\n"
        "persistent_keepalive = 15\nstate_dir = /srv/gw\n"
        "[wireguard]\ninterface = wg-hub\naddress = 10.70.0.9/16\nlisten_port = 51000\n"));
    // The address from the [wireguard] section replaces the one derived from the subnet, which
    // would have been 10.70.0.1.
    EXPECT_EQ(ipv4_text(config.gateway_address), "10.70.0.9");
    EXPECT_EQ(config.public_endpoint, "203.0.113.5:51000");
    EXPECT_EQ(config.controller_listen.text(), "127.0.0.2:9000");
    EXPECT_EQ(config.proxy_api_listen.text(), "10.70.0.9:8091");
    EXPECT_EQ(config.heartbeat_interval_s, 60);
    EXPECT_EQ(config.persistent_keepalive_s, 15);
    EXPECT_EQ(config.hub.interface_name, "wg-hub");
    EXPECT_EQ(config.hub.listen_port, 51000);
    // Only the directory is configurable; the file name is appended to it.
    EXPECT_EQ(config.database_path(), "/srv/gw/gateway.sqlite3");
}

TEST_F(GatewayConfigTest, MissingAndWrongValuesAreNamedInGerman) {
    struct Case {
        std::string content;
        std::string named;  // what the message must contain
    };
    const std::vector<Case> cases = {
        {"[gateway]\npublic_endpoint = vpn.example.org:51820\npublic_domain = example.org\n",
         "overlay_subnet im Abschnitt [gateway] fehlt"},
        {MINIMAL + "heartbeat_interval = zehn\n", "heartbeat_interval"},
        {MINIMAL + "heartbeat_interval = 5\n", "heartbeat_interval"},
        {MINIMAL + "controller_listen = localhost:8080\n", "controller_listen"},
        {MINIMAL + "proxy_api_listen = 10.66.0.1:0\n", "proxy_api_listen"},
        {MINIMAL + "overlay_subnt = 10.0.0.0/8\n", "Unbekannter Schlüssel overlay_subnt"},
        {MINIMAL + "[wireguards]\n", "Unbekannter Abschnitt [wireguards]"},
        {"[gateway]\noverlay_subnet = 10.66.0.1/24\npublic_endpoint = vpn.example.org:51820\npublic_domain = "
         "example.org\n",
         "overlay_subnet"},
        {"[gateway]\noverlay_subnet = 10.66.0.0/31\npublic_endpoint = vpn.example.org:51820\npublic_domain = "
         "example.org\n",
         "overlay_subnet"},
        {"[gateway]\noverlay_subnet = 10.66.0.0/24\npublic_endpoint = vpn.example.org\npublic_domain = "
         "example.org\n",
         "public_endpoint"},
        {"[gateway]\noverlay_subnet = 10.66.0.0/24\npublic_endpoint = vpn.example.org:51820\npublic_domain = "
         "Example.ORG\n",
         "public_domain"},
        {MINIMAL + "[wireguard]\naddress = 10.67.0.1/24\n", "address im Abschnitt [wireguard]"},
        {MINIMAL + "[wireguard]\naddress = 10.66.0.0/24\n", "address im Abschnitt [wireguard]"},
        {MINIMAL + "[wireguard]\naddress = 10.66.0.1/16\n", "address im Abschnitt [wireguard]"},
        {MINIMAL + "[wireguard]\ninterface = wg0;rm\n", "interface"},
        {MINIMAL + "[wireguard]\ninterface = -wg\n", "interface"},
        {MINIMAL + "[wireguard]\nlisten_port = 70000\n", "listen_port"},
        {"overlay_subnet = 10.66.0.0/24\n", "keine gültige INI-Datei"},
    };
    for (const Case& c : cases) {
        const std::string message = refusal(c.content);
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        // The message has to name the file as well as the key, whichever rule was broken.
        EXPECT_NE(message.find("gateway.ini"), std::string::npos) << message;
    }
    try {
        load_gateway_config(dir_.filePath(QStringLiteral("missing.ini")).toStdString());
        // Reached only if the missing file was accepted. FAIL() records the failure and returns;
        // it does not throw, so the handler below cannot swallow it.
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("konnte nicht gelesen werden"), std::string::npos);
    }
}

// The file the install script puts into /etc is one the program takes.
TEST_F(GatewayConfigTest, ThePackagedExampleLoads) {
    // The macro must be a string literal, because it is joined with the path at compile time.
    // Moving the packaged file or changing its subnet has to be followed here.
    const GatewayConfig config = load_gateway_config(APPSERVER_SOURCE_DIR "/gateway/packaging/gateway.ini");
    EXPECT_EQ(config.overlay.text(), "10.66.0.0/24");
    EXPECT_EQ(config.proxy_api_listen.text(), "10.66.0.1:8090");
    EXPECT_EQ(config.hub.address_cidr, "10.66.0.1/24");
}

}  // namespace
