#include "settings/token_protection.h"

#include <QByteArray>
#include <QStandardPaths>

#include <optional>

#include "platform/app_error.h"

#ifdef _WIN32
#include <string>

#include "platform/windows_data_protection.h"
#else
#include <sodium.h>

#include "settings/token_key_store.h"
#endif

namespace {

std::optional<QByteArray> payload_after(const QString& stored, QLatin1String mark) {
    if (!stored.startsWith(mark)) {
        return std::nullopt;
    }
    const QByteArray encoded = stored.mid(mark.size()).toLatin1();
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

AppError protection_failed() {
    return AppError(QStringLiteral("Das Agent-Token konnte nicht geschützt gespeichert werden."));
}

#ifdef _WIN32

const QLatin1String SEALED_PREFIX("dpapi:");

QString seal(const QByteArray& plain, const QString&) {
    const std::optional<std::string> sealed = protect_for_current_user(plain.toStdString());
    if (!sealed) {
        throw protection_failed();
    }
    return SEALED_PREFIX + QString::fromLatin1(QByteArray::fromStdString(*sealed).toBase64());
}

std::optional<QByteArray> open_sealed(const QByteArray& sealed, const QString&) {
    const std::optional<std::string> plain = unprotect_for_current_user(sealed.toStdString());
    if (!plain) {
        return std::nullopt;
    }
    return QByteArray::fromStdString(*plain);
}

#else

const QLatin1String SEALED_PREFIX("sodium:");

// nonce || secret box (MAC and cipher text) under the per-user key.
QString seal(const QByteArray& plain, const QString& key_folder) {
    TokenKey key = load_or_create_token_key(key_folder);
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    const int result = crypto_secretbox_easy(
        nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
        static_cast<unsigned long long>(plain.size()), nonce, key.data());
    sodium_memzero(key.data(), key.size());
    if (result != 0) {
        throw protection_failed();
    }
    return SEALED_PREFIX + QString::fromLatin1(sealed.toBase64());
}

std::optional<QByteArray> open_sealed(const QByteArray& sealed, const QString& key_folder) {
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (sealed.size() < overhead || sodium_init() < 0) {
        return std::nullopt;
    }
    std::optional<TokenKey> key = read_token_key(key_folder);
    if (!key) {
        return std::nullopt;
    }
    QByteArray plain(sealed.size() - overhead, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const int result = crypto_secretbox_open_easy(
        reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
        static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), nonce, key->data());
    sodium_memzero(key->data(), key->size());
    if (result != 0) {
        return std::nullopt;
    }
    return plain;
}

#endif

}  // namespace

QString default_token_key_folder() {
    const QString config_home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config_home.isEmpty() ? QString() : config_home + QStringLiteral("/veltrane-appserver");
}

QString protect_token(const QString& token, const QString& key_folder) {
    if (token.isEmpty()) {
        return {};
    }
    return seal(token.toUtf8(), key_folder);
}

QString unprotect_token(const QString& stored, const QString& key_folder) {
    const std::optional<QByteArray> sealed = payload_after(stored, SEALED_PREFIX);
    if (!sealed) {
        return stored;
    }
    const std::optional<QByteArray> plain = open_sealed(*sealed, key_folder);
    return plain ? QString::fromUtf8(*plain) : stored;
}
