/*
 * Checks how the [edge] section of a gateway.ini becomes EdgeSettings: the values without the
 * section, the values when each key is set, and the refusals. The tests go through the fixture's
 * load(), which writes the text to a real file and runs the whole loader on it. The text starts
 * with MINIMAL, and an [edge] section is appended where a test needs one.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "config/gateway_config.h"

namespace {

// Ends with a line break, so a section header can be appended directly and still starts a line of
// its own.
const std::string MINIMAL =
    "[gateway]\noverlay_subnet = 10.66.0.0/24\npublic_endpoint = vpn.example.org:51820\n"
    "public_domain = example.org\n";

class EdgeSettingsTest : public ::testing::Test {
  protected:
    // May be called several times in one test: the path stays the same, and Truncate drops the
    // earlier text. The file is closed before loading because QFile buffers its writes, and the
    // loader opens the file by name. An exception from the loader passes through to the caller.
    GatewayConfig load(const std::string& content) {
        const QString path = dir_.filePath(QStringLiteral("gateway.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.c_str());
        file.close();
        return load_gateway_config(path.toStdString());
    }

    QTemporaryDir dir_;
};

TEST_F(EdgeSettingsTest, WithoutAnEdgeSectionThePublicCaServesOnTheStandardPorts) {
    const EdgeSettings edge = load(MINIMAL).edge;
    EXPECT_EQ(edge.tls, EdgeTls::Acme);
    EXPECT_EQ(edge.http_port, 80);
    EXPECT_EQ(edge.https_port, 443);
    EXPECT_EQ(edge.caddy_program, "/usr/bin/caddy");
    EXPECT_TRUE(edge.acme_email.empty());
}

TEST_F(EdgeSettingsTest, EveryKeyIsRead) {
    const EdgeSettings edge =
        load(MINIMAL +
             "[edge]\ntls = internal\nacme_email = ops@example.org\ncaddy = /opt/caddy\nhttp_port = 8080\n"
             "https_port = 8443\nask_port = 9000\nmax_body_mb = 5\nresponse_timeout = 7\ndial_timeout = 2\n")
            .edge;
    EXPECT_EQ(edge.tls, EdgeTls::Internal);
    EXPECT_EQ(edge.acme_email, "ops@example.org");
    EXPECT_EQ(edge.caddy_program, "/opt/caddy");
    EXPECT_EQ(edge.http_port, 8080);
    EXPECT_EQ(edge.https_port, 8443);
    EXPECT_EQ(edge.ask_port, 9000);
    EXPECT_EQ(edge.max_body_mb, 5);
    EXPECT_EQ(edge.response_timeout_s, 7);
    EXPECT_EQ(edge.dial_timeout_s, 2);
    // Internal was read above and Acme is the default, so this covers the remaining choice. It
    // needs a second load because one file holds one tls value.
    EXPECT_EQ(load(MINIMAL + "[edge]\ntls = off\n").edge.tls, EdgeTls::Off);
}

// A value that goes into the Caddyfile must not bring a directive of its own along.
TEST_F(EdgeSettingsTest, WrongValuesAreRefusedNamingTheKey) {
    // The acme_email case holds a backslash and an n as two characters, because a real line break
    // would end the value. The ports 0 and 65536 lie just outside the range 1 to 65535, and "ACME"
    // shows that the choice is case-sensitive.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tls = letsencrypt", "tls im Abschnitt [edge]"},
        {"tls = ACME", "tls im Abschnitt [edge]"},
        {"acme_email = ops@example.org\\n}", "acme_email im Abschnitt [edge]"},
        {"acme_email = ops example.org", "acme_email im Abschnitt [edge]"},
        {"https_port = 0", "https_port im Abschnitt [edge]"},
        {"http_port = 65536", "http_port im Abschnitt [edge]"},
        {"max_body_mb = 0", "max_body_mb im Abschnitt [edge]"},
        {"dial_timeout = 61", "dial_timeout im Abschnitt [edge]"},
        {"certificates = none", "Unbekannter Schlüssel certificates im Abschnitt [edge]"},
    };
    for (const auto& [line, expected] : cases) {
        try {
            load(MINIMAL + "[edge]\n" + line + "\n");
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << line;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos)
                << line << ": " << error.what();
        }
    }
}

}  // namespace
