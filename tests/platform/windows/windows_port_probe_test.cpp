/*
 * Asks exclusive_bind_says_free about ports whose state the test controls with a real socket. The
 * answer has three states: false while a socket listens, true once it is closed, and nullopt when
 * the address cannot be bound on this machine at all. Listener holds the port and can give it up
 * early, so one test sees both the taken and the free state.
 */
#include "platform/windows_port_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t LOOPBACK = 0x7f000001;

// A listening socket as another program holds it; the port is chosen by the system.
class Listener {
  public:
    explicit Listener(std::uint32_t address) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(address);
        int size = sizeof(bound);
        if (bind(socket_, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) == 0 &&
            listen(socket_, 4) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
            port_ = ntohs(bound.sin_port);
        }
    }
    ~Listener() {
        close();
        WSACleanup();
    }
    void close() {
        // A test may close the socket early and the destructor calls close() again; the reset
        // handle keeps it from being closed twice.
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
    }
    std::uint16_t port() const { return port_; }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

TEST(ExclusiveBindProbe, APortSomeoneListensOnIsTakenAndFreeOnceClosed) {
    Listener listener(LOOPBACK);
    ASSERT_NE(listener.port(), 0);
    EXPECT_EQ(exclusive_bind_says_free(LOOPBACK, listener.port()), std::optional<bool>(false));
    listener.close();
    EXPECT_EQ(exclusive_bind_says_free(LOOPBACK, listener.port()), std::optional<bool>(true));
}

TEST(ExclusiveBindProbe, AListenerOnAllAddressesTakesTheLoopbackPort) {
    Listener listener(INADDR_ANY);
    ASSERT_NE(listener.port(), 0);
    EXPECT_EQ(exclusive_bind_says_free(LOOPBACK, listener.port()), std::optional<bool>(false));
}

TEST(ExclusiveBindProbe, AnAddressOfAnotherMachineCannotBeAnswered) {
    // 192.0.2.1 is reserved for documentation and belongs to no interface; nothing is sent.
    EXPECT_EQ(exclusive_bind_says_free(0xc0000201, 8080), std::nullopt);
}

}  // namespace
