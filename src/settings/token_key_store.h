#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <optional>

// The per-user key that seals the agent token off Windows (token_seal_posix.cpp). Windows seals with its
// own data protection and keeps no key file, so only token_key_store_posix.cpp defines these.

inline constexpr std::size_t TOKEN_KEY_SIZE = 32;
using TokenKey = std::array<unsigned char, TOKEN_KEY_SIZE>;

// The key file inside the key folder.
QString token_key_path(const QString& key_folder);

// The stored key; nothing when there is no key file or it does not hold a key.
std::optional<TokenKey> read_token_key(const QString& key_folder);

// The stored key, created from the system's random source on first use: the folder with mode 0700, the
// file with mode 0600, put in place in one step so a concurrent reader never sees half a key. Throws
// AppError when there is none and none can be created, or when the file does not hold a key.
TokenKey load_or_create_token_key(const QString& key_folder);
