/*
 * Seals and opens the token through Windows' data protection, which manages the key itself, so the
 * key folder goes unused. A failure becomes an exception when sealing but is passed on as nullopt
 * when opening.
 */
#include "settings/token_seal.h"

#include <string>

#include "platform/windows_data_protection.h"

const QLatin1String SEALED_TOKEN_PREFIX("dpapi:");

QString seal_token(const QByteArray& plain, const QString&) {
    const std::optional<std::string> sealed = protect_for_current_user(plain.toStdString());
    if (!sealed) {
        throw token_protection_failed();
    }
    return SEALED_TOKEN_PREFIX + QString::fromLatin1(QByteArray::fromStdString(*sealed).toBase64());
}

std::optional<QByteArray> open_sealed_token(const QByteArray& sealed, const QString&) {
    const std::optional<std::string> plain = unprotect_for_current_user(sealed.toStdString());
    if (!plain) {
        return std::nullopt;
    }
    return QByteArray::fromStdString(*plain);
}
