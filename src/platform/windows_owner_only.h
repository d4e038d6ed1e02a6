#pragma once

// Plain-C++ layer for files that carry secrets on Windows. Only declared on Windows.
#ifdef _WIN32

#include <string>

// Replaces the file's access rules by two of its own: full control for the current user and for the
// system account, nothing inherited from the folder, so no other account can read it. False when the
// rules cannot be set.
bool restrict_file_to_owner(const std::wstring& path);

// The same for a file open under a C runtime descriptor (QFileDevice::handle()), before its content is
// written.
bool restrict_open_file_to_owner(int descriptor);

#endif
