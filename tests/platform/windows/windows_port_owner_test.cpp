/*
 * Looks up TCP listeners by port while a real loopback socket of this process is open, and again
 * after it has closed. LoopbackListener binds, listens and reads back its port in the constructor,
 * so a test has only to ask it for the port. The first test also checks the lookup from a process
 * id to its program name.
 */
#include "platform/windows_port_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "layer_support.h"

namespace {

// A loopback listener of this test program on a port the system chooses.
class LoopbackListener {
  public:
    LoopbackListener() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof(bound);
        // Port 0 in the zeroed address makes the system pick a free port, and getsockname writes
        // that choice back into bound. If a call fails, port_ stays 0, which both tests assert
        // against.
        if (bind(socket_, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) == 0 &&
            listen(socket_, 4) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
            port_ = ntohs(bound.sin_port);
        }
    }
    ~LoopbackListener() {
        closesocket(socket_);
        // Pairs with the WSAStartup of the constructor and has to come after closesocket, which
        // still needs Winsock.
        WSACleanup();
    }
    std::uint16_t port() const { return port_; }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

TEST(PortOwner, TheTableNamesThisProgramAsTheListener) {
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    const std::vector<WindowsTcpListener> listeners = tcp_listeners_on_port(listener.port());
    const auto own = std::find_if(listeners.begin(), listeners.end(), [](const WindowsTcpListener& entry) {
        return !entry.ipv6 && entry.address[0] == 127 && entry.address[3] == 1;
    });
    ASSERT_NE(own, listeners.end());
    EXPECT_EQ(process_program_name(GetCurrentProcessId()), this_program().filename().wstring());
    // The skip comes last but one, so the address and program name checks above still count under
    // wine.
    if (running_under_wine()) {
        GTEST_SKIP() << "wine's TCP table leaves the owning process out";
    }
    EXPECT_EQ(own->process_id, GetCurrentProcessId());
}

TEST(PortOwner, APortNobodyListensOnHasNoListener) {
    std::uint16_t port = 0;
    {
        LoopbackListener listener;
        port = listener.port();
    }
    ASSERT_NE(port, 0);
    EXPECT_TRUE(tcp_listeners_on_port(port).empty());
}

}  // namespace
