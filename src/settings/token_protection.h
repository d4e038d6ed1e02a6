#pragma once

#include <QString>

// Where the per-user key that seals the agent token lives off Windows:
// $XDG_CONFIG_HOME (or ~/.config)/veltrane-appserver. Outside the application folder on purpose, so a
// copy of that folder does not carry the means to read the token. Empty when the user has no home.
QString default_token_key_folder();

// The token as stored in vpn.ini: one line of text that only the current user can turn back, "dpapi:"
// (Windows' data protection) or "sodium:" (secret box under the per-user key, created on first use)
// followed by Base64. An empty token stays empty. Throws AppError when the token cannot be protected.
// key_folder is not used on Windows.
QString protect_token(const QString& token, const QString& key_folder = default_token_key_folder());

// The plain token from a stored value. A value that does not unprotect (no mark, bad Base64, another
// user's or a lost key) is taken as a plain token typed in by hand and comes back unchanged.
QString unprotect_token(const QString& stored, const QString& key_folder = default_token_key_folder());
