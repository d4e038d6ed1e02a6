#pragma once

#ifdef _WIN32

#include <optional>
#include <string>

// Windows' data protection bound to the current user account, without any prompt. Only this user on
// this machine can turn the bytes back. Nothing on failure.
std::optional<std::string> protect_for_current_user(const std::string& plain);
std::optional<std::string> unprotect_for_current_user(const std::string& sealed);

#endif
