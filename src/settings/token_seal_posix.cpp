/*
 * Seals the token with libsodium's secret box and opens it again, with the nonce stored in front
 * of the box. Sealing may create the key, whereas opening only reads it, so looking at a stored
 * token leaves no new file.
 */
#include "settings/token_seal.h"

#include <sodium.h>

#include "settings/token_key_store.h"

const QLatin1String SEALED_TOKEN_PREFIX("sodium:");

// nonce || secret box (MAC and cipher text) under the per-user key.
QString seal_token(const QByteArray& plain, const QString& key_folder) {
    TokenKey key = load_or_create_token_key(key_folder);
    // 24 bytes of nonce, 16 of MAC, then the cipher text: a 20-byte token gives 60 bytes and 80
    // Base64 characters.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A nonce must not repeat under one key, so each sealing draws a new one.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    const int result = crypto_secretbox_easy(
        nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
        static_cast<unsigned long long>(plain.size()), nonce, key.data());
    sodium_memzero(key.data(), key.size());
    if (result != 0) {
        throw token_protection_failed();
    }
    return SEALED_TOKEN_PREFIX + QString::fromLatin1(sealed.toBase64());
}

std::optional<QByteArray> open_sealed_token(const QByteArray& sealed, const QString& key_folder) {
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // The size check keeps the subtractions below from going negative; a box of exactly 40 bytes
    // holds an empty text.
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
