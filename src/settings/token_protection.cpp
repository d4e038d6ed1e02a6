/*
 * Converts the agent token between memory and its stored text, leaving the cryptography to
 * seal_token() and open_sealed_token(). The mark at the front decides whether a stored value is
 * opened at all.
 */
#include "settings/token_protection.h"

#include <QByteArray>
#include <QStandardPaths>

#include <optional>

#include "platform/app_error.h"
#include "settings/token_seal.h"

namespace {

std::optional<QByteArray> payload_after(const QString& stored, QLatin1String mark) {
    if (!stored.startsWith(mark)) {
        return std::nullopt;
    }
    const QByteArray encoded = stored.mid(mark.size()).toLatin1();
    // The default decoding skips characters outside the Base64 alphabet; with this option one such
    // character rejects the whole value.
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

}  // namespace

QString default_token_key_folder() {
    const QString config_home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config_home.isEmpty() ? QString() : config_home + QStringLiteral("/veltrane-appserver");
}

QString protect_token(const QString& token, const QString& key_folder) {
    // Returning before seal_token() means that storing an empty token creates no key.
    if (token.isEmpty()) {
        return {};
    }
    return seal_token(token.toUtf8(), key_folder);
}

QString unprotect_token(const QString& stored, const QString& key_folder) {
    const std::optional<QByteArray> sealed = payload_after(stored, SEALED_TOKEN_PREFIX);
    if (!sealed) {
        return stored;
    }
    const std::optional<QByteArray> plain = open_sealed_token(*sealed, key_folder);
    return plain ? QString::fromUtf8(*plain) : stored;
}
