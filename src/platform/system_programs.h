#pragma once

#include <QString>

// A path in the form Windows commands, firewall rules and PowerShell literals take: backslashes only.
QString windows_native_path(const QString& path);

// Windows PowerShell by its full path below the system folder (%SystemRoot%, C:\Windows when unset), so
// that no program of the same name in the working folder or on the search path runs in its place.
QString powershell_exe();
// The same below the given system folder (C:\Windows when empty).
QString powershell_exe_below(const QString& system_root);
