/*
 * Recognises the word that asks for a generated password and makes such passwords from secure
 * random bytes.
 */
#include "database/account_password.h"

#include "platform/secure_random.h"

bool is_auto_password(const QString& password) {
    return password.compare(QStringLiteral("AUTO"), Qt::CaseInsensitive) == 0;
}

QString generate_account_password() {
    return QString::fromLatin1(
        secure_random_bytes(24).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
