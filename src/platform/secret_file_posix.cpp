#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/secret_file.h"

std::optional<QString> SecretFile::hand_over(const QByteArray& content) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    // Neither end may leak into programs started meanwhile; the child is given the read end explicitly.
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // The whole text must fit into the pipe at once: nobody reads it before the child starts.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    const ssize_t written = ::write(fds[1], content.constData(), static_cast<size_t>(content.size()));
    const int write_errno = errno;
    ::close(fds[1]);
    if (written != static_cast<ssize_t>(content.size())) {
        ::close(fds[0]);
        return written < 0 ? QString::fromLocal8Bit(std::strerror(write_errno))
                           : QStringLiteral("Der Text ist zu lang.");
    }
    read_end_ = fds[0];
    path_ = QStringLiteral("/dev/fd/%1").arg(read_end_);
    return std::nullopt;
}

SecretFile::~SecretFile() {
    if (read_end_ >= 0) {
        ::close(read_end_);
    }
}
