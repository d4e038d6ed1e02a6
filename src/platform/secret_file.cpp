#include "platform/secret_file.h"

#include <QDir>
#include <QTemporaryFile>

#include "platform/app_error.h"

#ifdef Q_OS_WIN
#include "platform/windows_owner_only.h"
#endif

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

AppError handoff_error(const QString& reason) {
    return AppError(QStringLiteral("Die Zugangsdaten konnten nicht an das Hilfsprogramm übergeben werden: %1")
                        .arg(reason));
}

}  // namespace

#ifdef Q_OS_UNIX

SecretFile::SecretFile(const QByteArray& content) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) {
        throw handoff_error(QString::fromLocal8Bit(std::strerror(errno)));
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
        throw handoff_error(written < 0 ? QString::fromLocal8Bit(std::strerror(write_errno))
                                        : QStringLiteral("Der Text ist zu lang."));
    }
    read_end_ = fds[0];
    path_ = QStringLiteral("/dev/fd/%1").arg(read_end_);
}

SecretFile::~SecretFile() {
    if (read_end_ >= 0) {
        ::close(read_end_);
    }
}

#else

SecretFile::SecretFile(const QByteArray& content)
    : file_(std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/veltrane-XXXXXX.cnf"))) {
    // Windows gives a new file its folder's access rules; the content is for this user alone.
    if (!file_->open()) {
        throw handoff_error(file_->errorString());
    }
#ifdef Q_OS_WIN
    if (!restrict_open_file_to_owner(file_->handle())) {
        throw handoff_error(QStringLiteral("Die Datei konnte nicht auf den Benutzer beschränkt werden."));
    }
#endif
    if (file_->write(content) != content.size() || !file_->flush()) {
        throw handoff_error(file_->errorString());
    }
    file_->close();
    path_ = QDir::toNativeSeparators(file_->fileName());
}

SecretFile::~SecretFile() = default;

#endif
