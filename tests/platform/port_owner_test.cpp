/*
 * Checks the lookup of the process that listens on a TCP address and port. One part opens real
 * servers in this process and asks the running system; the Linux part reads a prepared copy of the
 * proc tables, so that unusual holders can be tested with fixed process ids. There the lookup runs
 * in two steps, from port and address to a listener, and from the listener's handle to its
 * process.
 */
#include "platform/port_owner.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include "platform/port_owner_platform.h"
#include "support/qstring_printer.h"
#include "support/this_process.h"

// Stands outside the unnamed namespace because gtest finds it by argument-dependent lookup, which
// searches the namespace of PortOwner.
void PrintTo(const PortOwner& owner, std::ostream* out) {
    *out << owner.program.toStdString() << " (PID " << owner.pid << ")";
}

namespace {

// The two addresses differ where a wildcard listener is meant to be found through a specific
// address.
struct ListenerCase {
    const char* label;
    QHostAddress::SpecialAddress listens_on;
    QHostAddress::SpecialAddress probed;
};

void PrintTo(const ListenerCase& c, std::ostream* out) {
    *out << c.label;
}

class OwnListenerTest : public ::testing::TestWithParam<ListenerCase> {};

// The system's own tables name this test process as the holder of its server.
TEST_P(OwnListenerTest, NamesThisProcess) {
    if (!system_names_port_owners()) {
        GTEST_SKIP() << "the system's TCP table does not name the owning process";
    }
    const ListenerCase& c = GetParam();
    QTcpServer server;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the lookup then
    // asks for the port actually given.
    ASSERT_TRUE(server.listen(QHostAddress(c.listens_on), 0));
    EXPECT_EQ(find_port_owner(QHostAddress(c.probed), server.serverPort()), this_process());
}

// The labels double as test names, hence underscores in place of spaces.
INSTANTIATE_TEST_SUITE_P(
    Addresses, OwnListenerTest,
    ::testing::Values(ListenerCase{"loopback", QHostAddress::LocalHost, QHostAddress::LocalHost},
                      ListenerCase{"every_ipv4_address", QHostAddress::AnyIPv4, QHostAddress::LocalHost},
                      ListenerCase{"dual_stack_for_ipv4", QHostAddress::Any, QHostAddress::LocalHost},
                      ListenerCase{"ipv6_loopback", QHostAddress::LocalHostIPv6,
                                   QHostAddress::LocalHostIPv6}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PortOwnerTest, ClosedPortAndOtherAddressHaveNoOwner) {
    // Declared outside the block so that the number outlives the server and can be asked for again
    // once the port is closed.
    quint16 port = 0;
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
        EXPECT_EQ(find_port_owner(QHostAddress(QStringLiteral("127.0.0.2")), port), std::nullopt);
        EXPECT_EQ(find_port_owner(QHostAddress::LocalHostIPv6, port), std::nullopt);
    }
    EXPECT_EQ(find_port_owner(QHostAddress::LocalHost, port), std::nullopt);
}

#ifdef Q_OS_LINUX

// tests/platform/fake_proc: listening tables and processes as Linux shows them on a little-endian
// machine. 1234 and 10000 (its forked worker) nginx, named by their exe links; 2000 mariadbd with only
// its comm readable; 3000 a program whose exe was replaced ("(deleted)") and whose comm is cut at 15
// characters; 4000 caddy on ::ffff:127.0.0.1; 999 another account's process without readable
// descriptors. Inode 1010 belongs to no process that can be read, 1003 is a connection, not a listener.
const QString FAKE_PROC = QStringLiteral(APPSERVER_SOURCE_DIR "/tests/platform/fake_proc");

// An empty owner covers both a port with no matching listener and a listener whose process cannot
// be determined.
struct ProcCase {
    const char* label;
    const char* address;
    quint16 port;
    std::optional<PortOwner> owner;
};

void PrintTo(const ProcCase& c, std::ostream* out) {
    *out << c.label;
}

class ProcTablesTest : public ::testing::TestWithParam<ProcCase> {};

// The owner stays empty if either step fails. Port 8093 already ends at the first, having no
// listener; 8090 has one, but its socket leads to no readable process.
TEST_P(ProcTablesTest, FindsTheProcessBehindTheListener) {
    const ProcCase& c = GetParam();
    const QHostAddress address(QString::fromLatin1(c.address));
    std::optional<PortOwner> owner;
    if (const std::optional<TcpListener> listener =
            listener_reached(proc_tcp_listeners(FAKE_PROC, c.port), address)) {
        owner = proc_socket_owner(FAKE_PROC, listener->handle);
    }
    EXPECT_EQ(owner, c.owner);
}

// Process 10000 shares the socket, and the lowest id is expected. Comparing ids as text would put
// "10000" before "1234", so this case also demands numeric order.
const PortOwner NGINX{1234, QStringLiteral("nginx")};
const PortOwner MARIADBD{2000, QStringLiteral("mariadbd")};
// The name has 19 characters, while comm would give only "php-cgi-worker-". The full name can thus
// come only from the exe link, without its "(deleted)" mark.
const PortOwner WORKER_POOL{3000, QStringLiteral("php-cgi-worker-pool")};
const PortOwner CADDY{4000, QStringLiteral("caddy")};

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcTablesTest,
    ::testing::Values(ProcCase{"own_address_lowest_of_the_sharing_pids", "127.0.0.1", 8085, NGINX},
                      ProcCase{"every_ipv4_address_comm_only", "127.0.0.1", 3306, MARIADBD},
                      ProcCase{"every_ipv4_address_from_another_one", "192.168.1.5", 3306, MARIADBD},
                      ProcCase{"connection_is_no_listener", "127.0.0.1", 9000, std::nullopt},
                      ProcCase{"listener_on_another_address", "127.0.0.1", 8086, std::nullopt},
                      ProcCase{"ipv4_listener_not_for_ipv6", "::1", 8085, std::nullopt},
                      ProcCase{"ipv6_loopback_deleted_exe", "::1", 8087, WORKER_POOL},
                      ProcCase{"dual_stack_takes_ipv4", "127.0.0.1", 8088, WORKER_POOL},
                      ProcCase{"v4_mapped_listener", "127.0.0.1", 8089, CADDY},
                      ProcCase{"socket_of_an_unreadable_process", "127.0.0.1", 8090, std::nullopt},
                      ProcCase{"ipv4_wildcard_before_ipv6_only_wildcard", "127.0.0.1", 8092, NGINX},
                      ProcCase{"ipv6_wildcard_for_ipv6", "::1", 8092, WORKER_POOL},
                      ProcCase{"port_without_listener", "127.0.0.1", 8093, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// Port 8085 has a listener under the right root, so the empty list here is due to the wrong folder
// and not to the port.
TEST(ProcTablesTest, MissingTablesListNothing) {
    EXPECT_TRUE(proc_tcp_listeners(FAKE_PROC + QStringLiteral("/net"), 8085).isEmpty());
    EXPECT_EQ(proc_socket_owner(FAKE_PROC + QStringLiteral("/missing"), 1001), std::nullopt);
}

#endif

}  // namespace
