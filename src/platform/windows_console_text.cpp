#ifdef _WIN32

#include "platform/windows_console_text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

std::wstring wide_from_console_output(std::string_view bytes) {
    return wide_from_code_page(bytes, GetOEMCP());
}

std::wstring wide_from_code_page(std::string_view bytes, unsigned code_page) {
    // The conversion counts in int; tool output never comes near 2 GiB, and what lies beyond is cut.
    const int size = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX));
    if (size == 0) {
        return {};
    }
    const int length = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), size, text.data(), length);
    return text;
}

#endif
