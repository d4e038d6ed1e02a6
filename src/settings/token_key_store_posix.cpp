/*
 * Keeps a 32-byte key in a file and creates it on first use. load_or_create_token_key() reads
 * first; only a missing file leads to make_key_folder() and create_key_file(), and losing the race
 * for the name leads to a second read. The reason for a failed read travels as an errno value,
 * which load_or_create_token_key() turns into a message and read_token_key() drops.
 */
#include "settings/token_key_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "platform/app_error.h"
#include "platform/atomic_text_file.h"

namespace {

// The file's bytes serve directly as a crypto_secretbox key, so the sizes must agree.
static_assert(TOKEN_KEY_SIZE == crypto_secretbox_KEYBYTES);

QString system_reason(int error_number) {
    return QString::fromLocal8Bit(std::strerror(error_number));
}

AppError key_error(const QString& key_folder, int error_number) {
    return AppError(
        QStringLiteral("Der Schlüssel für das Agent-Token (%1) konnte nicht angelegt werden: %2")
            .arg(QDir::toNativeSeparators(token_key_path(key_folder)), system_reason(error_number)));
}

// write() may take fewer bytes than asked: if 20 of 32 go out, data moves on by 20 and the loop
// writes the remaining 12. An interrupted call is repeated; a result of 0 counts as failure, so
// the loop cannot spin.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads the key file; one byte more than a key is asked for, so a longer file is noticed. Without a key,
// error_number tells why: the system's error when the file cannot be opened, EINVAL when it holds no key.
std::optional<TokenKey> read_key_file(const QByteArray& path, int* error_number) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error_number = errno;
        return std::nullopt;
    }
    unsigned char buffer[TOKEN_KEY_SIZE + 1];
    std::size_t total = 0;
    // Short reads are gathered until the buffer is full or the file ends; a 40-byte file stops the
    // loop at 33.
    while (total < sizeof buffer) {
        const ssize_t got = ::read(fd, buffer + total, sizeof buffer - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    std::optional<TokenKey> key;
    // Only exactly 32 bytes make a key; a total of 31 or 33 ends as EINVAL.
    if (total == TOKEN_KEY_SIZE) {
        key.emplace();
        std::memcpy(key->data(), buffer, TOKEN_KEY_SIZE);
    }
    sodium_memzero(buffer, sizeof buffer);
    *error_number = key ? 0 : EINVAL;
    return key;
}

// mkpath() creates the parents with default permissions, while the last folder is made by mkdir()
// so that it starts out as 0700. A folder that already exists keeps the mode it has.
void make_key_folder(const QString& key_folder) {
    const QString parent = QFileInfo(key_folder).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw key_error(key_folder, errno != 0 ? errno : EACCES);
    }
    if (::mkdir(QFile::encodeName(key_folder).constData(), 0700) != 0 && errno != EEXIST) {
        throw key_error(key_folder, errno);
    }
}

// Writes a new key to a private temporary file and links it in under the final name, which fails when
// another process got there first; its key is then the one to use.
std::optional<TokenKey> create_key_file(const QString& key_folder) {
    const QByteArray path = QFile::encodeName(token_key_path(key_folder));
    // Named like every other file this program has not finished writing, so that the next start
    // removes it when this process is killed before the link.
    QByteArray temporary =
        QFile::encodeName(key_folder + QLatin1Char('/') + INTERRUPTED_SAVE_PREFIX) + "XXXXXX";
    // mkstemp() fills in the X's within temporary, so the later link() and unlink() use the real
    // name.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw key_error(key_folder, errno);
    }
    TokenKey key;
    randombytes_buf(key.data(), key.size());
    // Mode, content and fsync() come before the link, so the final name appears only once the key
    // is complete and flushed.
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    // Saved at once, because close() and unlink() may change errno.
    const int write_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.constData());
        sodium_memzero(key.data(), key.size());
        throw key_error(key_folder, write_errno);
    }
    // link() refuses an existing target where rename() would replace it, so a key already in use
    // survives.
    const bool linked = ::link(temporary.constData(), path.constData()) == 0;
    const int link_errno = errno;
    ::unlink(temporary.constData());
    if (linked) {
        return key;
    }
    sodium_memzero(key.data(), key.size());
    if (link_errno == EEXIST) {
        return std::nullopt;
    }
    throw key_error(key_folder, link_errno);
}

}  // namespace

QString token_key_path(const QString& key_folder) {
    return key_folder + QStringLiteral("/token.key");
}

std::optional<TokenKey> read_token_key(const QString& key_folder) {
    if (key_folder.isEmpty()) {
        return std::nullopt;
    }
    int error_number = 0;
    return read_key_file(QFile::encodeName(token_key_path(key_folder)), &error_number);
}

TokenKey load_or_create_token_key(const QString& key_folder) {
    if (key_folder.isEmpty()) {
        throw AppError(QStringLiteral("Für den Schlüssel des Agent-Tokens gibt es keinen Benutzerordner."));
    }
    // Needed before randombytes_buf(); a repeated call does no harm, as sodium_init() then returns
    // 1.
    if (sodium_init() < 0) {
        throw AppError(QStringLiteral(
            "Der Zufallsgenerator für den Schlüssel des Agent-Tokens steht nicht zur Verfügung."));
    }
    const QByteArray path = QFile::encodeName(token_key_path(key_folder));
    int error_number = 0;
    if (std::optional<TokenKey> key = read_key_file(path, &error_number)) {
        return *key;
    }
    // Only a missing file leads to a new key. A file of the wrong size or without access is left
    // alone, since replacing a key makes the tokens sealed under it unreadable.
    if (error_number == ENOENT) {
        make_key_folder(key_folder);
        if (std::optional<TokenKey> created = create_key_file(key_folder)) {
            return *created;
        }
        // Reads the other process's key; error_number now describes this second attempt for the
        // checks below.
        if (std::optional<TokenKey> key = read_key_file(path, &error_number)) {
            return *key;
        }
    }
    if (error_number == EINVAL) {
        throw AppError(QStringLiteral("Die Datei %1 enthält keinen gültigen Schlüssel für das Agent-Token.")
                           .arg(QDir::toNativeSeparators(token_key_path(key_folder))));
    }
    throw AppError(
        QStringLiteral("Der Schlüssel für das Agent-Token (%1) kann nicht gelesen werden: %2")
            .arg(QDir::toNativeSeparators(token_key_path(key_folder)), system_reason(error_number)));
}
