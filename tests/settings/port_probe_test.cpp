#include "settings/port_probe.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include "platform/app_error.h"

namespace {

// A port on which nothing listens: taken from the system, then given back.
int unused_port() {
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
    for (const QString& host : {QString("::"), QString("::1"), QString("::ffff:127.0.0.1"), QString(""),
                                QString("bad host name"), QString("a..b")}) {
        try {
            port_is_free(host, 80);
            ADD_FAILURE() << "no error for " << host.toStdString();
        } catch (const AppError& error) {
            EXPECT_EQ(error.message(), QString("Die Adresse %1 kann nicht aufgelöst werden.").arg(host));
        }
    }
}

TEST(PortProbeTest, PortOutsideTheTcpRangeIsAnError) {
    EXPECT_THROW(port_is_free("127.0.0.1", 70000), AppError);
    EXPECT_THROW(port_is_free("127.0.0.1", -1), AppError);
}

}  // namespace
