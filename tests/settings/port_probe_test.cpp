/*
 * Probes real sockets on this machine's loopback addresses, with listeners on ports that the
 * system picks. A listener lives as long as its QTcpServer, so it has to stay in scope while its
 * port is probed. The last test covers the messages that report a taken port.
 */
#include "settings/port_probe.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include "platform/app_error.h"
#include "support/qstring_printer.h"
#include "support/this_process.h"

namespace {

// A port on which nothing listens: taken from the system, then given back.
int unused_port() {
    // The destructor closes the socket, so the port is released on return, after its number has
    // been read. Port 0 asks the system for a free one; a returned 0 means that listening failed,
    // which callers must check.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return server.serverPort();
}

TEST(PortProbeTest, PortWithoutListenerIsFree) {
    const int port = unused_port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(port_is_free("127.0.0.1", port));
    EXPECT_TRUE(port_is_free("0.0.0.0", port));
}

TEST(PortProbeTest, ListeningPortIsTaken) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    EXPECT_FALSE(port_is_free("127.0.0.1", port));
    EXPECT_FALSE(port_is_free("0.0.0.0", port)) << "0.0.0.0 is probed on the loopback address";
    EXPECT_FALSE(port_is_free("localhost", port));
    EXPECT_TRUE(port_is_free("127.0.0.2", port)) << "another loopback address has no listener";
}

TEST(PortProbeTest, HostWithoutIpv4AddressIsAnError) {
    // Host names that fail before any name server is asked, so the test stays on this machine.
    for (const QString& host : {QString(""), QString("bad host name"), QString("a..b")}) {
        // Written out instead of EXPECT_THROW because the message is compared as well, and it has
        // to name the host as given.
        try {
            port_is_free(host, 80);
            ADD_FAILURE() << "no error for " << host.toStdString();
        } catch (const AppError& error) {
            EXPECT_EQ(error.message(), QString("Die Adresse %1 kann nicht aufgelöst werden.").arg(host));
        }
    }
}

enum class Listener { None, Ipv4Loopback, Ipv6Loopback };

// The label becomes part of the test name, so it must be unique and consist of letters, digits and
// underscores.
struct Ipv6Case {
    const char* label;
    Listener listener;
    const char* host;
    bool free;
};

void PrintTo(const Ipv6Case& c, std::ostream* out) {
    *out << c.label;
}

class PortProbeIpv6 : public ::testing::TestWithParam<Ipv6Case> {};

TEST_P(PortProbeIpv6, LiteralsAreProbedOverIpv6) {
    const Ipv6Case& c = GetParam();
    QTcpServer server;
    if (c.listener == Listener::None) {
        // A port that was just given back: nothing listens on it.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHostIPv6, 0));
        // Has to be read before close(), since a server that is not listening reports port 0.
        const quint16 port = server.serverPort();
        server.close();
        EXPECT_EQ(port_is_free(QString::fromLatin1(c.host), port), c.free);
        return;
    }
    ASSERT_TRUE(server.listen(
        c.listener == Listener::Ipv4Loopback ? QHostAddress::LocalHost : QHostAddress::LocalHostIPv6, 0));
    EXPECT_EQ(port_is_free(QString::fromLatin1(c.host), server.serverPort()), c.free);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortProbeIpv6,
    ::testing::Values(Ipv6Case{"loopback_taken", Listener::Ipv6Loopback, "::1", false},
                      Ipv6Case{"long_form_taken", Listener::Ipv6Loopback, "0:0:0:0:0:0:0:1", false},
                      Ipv6Case{"any_address_on_its_loopback", Listener::Ipv6Loopback, "::", false},
                      Ipv6Case{"nothing_there", Listener::None, "::1", true},
                      Ipv6Case{"ipv4_listener_is_not_on_ipv6", Listener::Ipv4Loopback, "::1", true},
                      Ipv6Case{"ipv4_mapped_reaches_ipv4", Listener::Ipv4Loopback, "::ffff:127.0.0.1",
                               false}),
    [](const auto& info) { return std::string(info.param.label); });

// Cut down to 16 bits, 70000 would become 4464 and -1 would become 65535, and the probe would
// answer for the wrong port. An error is expected instead.
TEST(PortProbeTest, PortOutsideTheTcpRangeIsAnError) {
    EXPECT_THROW(port_is_free("127.0.0.1", 70000), AppError);
    EXPECT_THROW(port_is_free("127.0.0.1", -1), AppError);
}

// The message of a start, with the holder looked up where the probe connects for the host.
TEST(PortProbeTest, TakenPortMessageNamesTheHolder) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    const QString named = port_taken_by_this_process(port);
    EXPECT_EQ(port_taken_message(QStringLiteral("127.0.0.1"), port), named);
    EXPECT_EQ(port_taken_message(QStringLiteral("0.0.0.0"), port), named);
    // Nothing listens at the first host and the second cannot be resolved, so no holder is found
    // and the vaguer wording is used.
    for (const QString& host : {QStringLiteral("127.0.0.2"), QStringLiteral("bad host name")}) {
        EXPECT_EQ(port_taken_message(host, port),
                  QStringLiteral("Port %1 scheint bereits belegt zu sein.").arg(port))
            << host.toStdString();
    }
    EXPECT_EQ(port_taken_message(8085, PortOwner{4, QString()}),
              QStringLiteral("Port 8085 ist bereits belegt von dem Prozess mit der PID 4."));
    // The process name looks like placeholders on purpose. Chained arg() calls would fill the PID
    // into the inserted name; it must appear unchanged.
    EXPECT_EQ(port_taken_message(8085, PortOwner{77, QStringLiteral("%1 %2")}),
              QStringLiteral("Port 8085 ist bereits belegt von %1 %2 (PID 77)."));
}

}  // namespace
