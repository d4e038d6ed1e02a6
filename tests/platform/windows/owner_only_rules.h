#pragma once

#include <string>

// What keeps a file's access list from being the owner-only one of restrict_file_to_owner (the current
// user and SYSTEM with full access, protected from inheritance, nothing else), or an empty text. wine
// keeps no protection flag and adds a read entry for Everyone that mirrors the Unix mode bits of the
// file; there only that entry is allowed beside ours.
std::string owner_only_problem(const std::wstring& path);
