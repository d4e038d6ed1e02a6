#pragma once

#include <QString>

// "AUTO" in any letter case asks for a generated password.
bool is_auto_password(const QString& password);

// 24 bytes from the system's cryptographic source as URL-safe Base64 without fill: 32 characters from
// A-Z, a-z, 0-9, "-" and "_".
QString generate_account_password();
