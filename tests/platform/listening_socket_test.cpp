/*
 * Checks how ListeningSocket opens, replaces and removes Unix socket files, using real files in
 * temporary folders. Sockets are probed by connecting to them as a client would, and the returned
 * object's lifetime decides how long the file exists. The tests are built only where Unix socket
 * headers are available, not on Windows.
 */
#include "platform/listening_socket.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <string>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The system completes a connection to a listening Unix socket before anyone accepts it, so no
// event loop has to run here. A file without a listener is refused and gives false.
bool connects(const QString& file) {
    QLocalSocket socket;
    socket.connectToServer(file);
    return socket.waitForConnected(1000);
}

// A socket file whose holder has ended: bound, then closed without removing the file.
void leave_stale_socket_file(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroing matters: copy below writes no terminator, so the path must be shorter than sun_path
    // and the byte after it must already be 0.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// The mask 0x7077 drops the 0x0700 bits for the asking account: 0x6600 becomes 0x6000, read and
// write for the owner alone.
TEST(ListeningSocket, SocketFileIsOwnerOnlyAcceptsAndGoesWithTheSocket) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("19000.sock"));
    std::string error;
    {
        const auto socket = ListeningSocket::open_local(file.toStdString(), error);
        ASSERT_TRUE(socket) << error;
        EXPECT_EQ(socket->local_path(), file.toStdString());
        // Owner, group and others; Qt adds the bits of the account that asks.
        EXPECT_EQ(QFile::permissions(file) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_TRUE(connects(file));
    }
    EXPECT_FALSE(QFileInfo::exists(file));
}

// A file left by a holder that has ended is taken over; a living holder's file and any other file stay.
TEST(ListeningSocket, StaleSocketFileIsReplacedLiveOneAndOtherFilesAreNot) {
    QTemporaryDir folder;
    const std::string stale = folder.filePath(QStringLiteral("stale.sock")).toStdString();
    leave_stale_socket_file(stale);
    std::string error;
    const auto replacing = ListeningSocket::open_local(stale, error);
    ASSERT_TRUE(replacing) << error;
    EXPECT_TRUE(connects(QString::fromStdString(stale)));

    // replacing is still alive here, so the same path that was taken over a moment ago must now be
    // refused, without disturbing its listener.
    EXPECT_FALSE(ListeningSocket::open_local(stale, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(connects(QString::fromStdString(stale)));

    const QString plain = folder.filePath(QStringLiteral("plain.sock"));
    QFile text(plain);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("kein Socket");
    text.close();
    EXPECT_FALSE(ListeningSocket::open_local(plain.toStdString(), error));
    // "kein Socket" is 11 bytes; an unchanged size shows that the file was neither removed nor
    // emptied.
    EXPECT_EQ(QFileInfo(plain).size(), 11);
}

TEST(ListeningSocket, PathLongerThanASocketAddressTakesIsRefused) {
    // One byte stays free for the terminator. With the 108 bytes of Linux, 107 characters fit and
    // 108 do not.
    const std::string longest(sizeof(sockaddr_un::sun_path) - 1, 'a');
    EXPECT_TRUE(ListeningSocket::local_path_fits("/" + longest.substr(1)));
    EXPECT_FALSE(ListeningSocket::local_path_fits(longest + "a"));
    EXPECT_FALSE(ListeningSocket::local_path_fits(""));
    std::string error;
    EXPECT_FALSE(ListeningSocket::open_local("/tmp/" + longest, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
#endif
