#pragma once

// Plain-C++ layer for the output of console programs on Windows. Only declared on Windows.
#ifdef _WIN32

#include <string>
#include <string_view>

// Console programs (sc, netsh, whoami, ping) write to a pipe in their console's code page, which for the
// hidden console a child without a window gets is the system's OEM page (850 on German systems), not
// UTF-8 and not the ANSI page. Bytes the page does not define become U+FFFD.
std::wstring wide_from_console_output(std::string_view bytes);

// The same for a given code page; empty for a code page the system does not know.
std::wstring wide_from_code_page(std::string_view bytes, unsigned code_page);

#endif
