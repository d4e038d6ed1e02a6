#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <optional>

#include "platform/app_error.h"

// How the agent token is sealed on the system the program runs on: Windows' data protection in
// token_seal_win.cpp, a secret box under the per-user key in token_seal_posix.cpp. One of them is built.

// The mark in front of a sealed value's Base64.
extern const QLatin1String SEALED_TOKEN_PREFIX;

// plain sealed for the current user, as stored: SEALED_TOKEN_PREFIX and Base64. Throws
// token_protection_failed().
QString seal_token(const QByteArray& plain, const QString& key_folder);

// The plain bytes of a sealed payload (Base64 already decoded); nullopt when they do not open.
std::optional<QByteArray> open_sealed_token(const QByteArray& sealed, const QString& key_folder);

inline AppError token_protection_failed() {
    return AppError(QStringLiteral("Das Agent-Token konnte nicht geschützt gespeichert werden."));
}
