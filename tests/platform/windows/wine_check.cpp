/*
 * Detects wine by looking for wine_get_version among ntdll's exports.
 */
#include "wine_check.h"

#include <windows.h>

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
