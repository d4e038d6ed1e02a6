#include "platform/small_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/app_error.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

AppError not_regular(const QString& path) {
    if (QFileInfo(path).isDir()) {
        return AppError(
            QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(QDir::toNativeSeparators(path)));
    }
    return AppError(QStringLiteral("%1 ist keine gewöhnliche Datei.").arg(QDir::toNativeSeparators(path)));
}

}  // namespace

QByteArray read_small_regular_file(const QString& path, qint64 max_bytes) {
    QFile file;
#ifdef Q_OS_UNIX
    // Non-blocking, so that a FIFO is opened at once instead of waiting for a writer; the type is then
    // checked on what was opened, not on a name that could change meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw AppError(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw not_regular(path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw AppError(file.errorString());
    }
#else
    if (!QFileInfo(path).isFile()) {
        throw not_regular(path);
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(file.errorString());
    }
#endif
    // One byte more than allowed tells a file that is too large from one that fits exactly.
    const QByteArray bytes = file.read(max_bytes + 1);
    if (file.error() != QFileDevice::NoError) {
        throw AppError(file.errorString());
    }
    if (bytes.size() > max_bytes) {
        throw AppError(QStringLiteral("Die Datei ist größer als %1 MiB (%2 Bytes) und wird nicht gelesen.")
                           .arg(QString::number(double(max_bytes) / (1024 * 1024), 'g', 4))
                           .arg(max_bytes));
    }
    return bytes;
}
