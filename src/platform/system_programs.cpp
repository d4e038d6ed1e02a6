/*
 * Builds Windows paths purely as text, without checking that they exist.
 */
#include "platform/system_programs.h"

QString windows_native_path(const QString& path) {
    QString native = path;
    native.replace(u'/', u'\\');
    return native;
}

QString powershell_exe() {
    return powershell_exe_below(qEnvironmentVariable("SystemRoot"));
}

QString powershell_exe_below(const QString& system_root) {
    QString root = system_root;
    if (root.isEmpty()) {
        root = QStringLiteral("C:\\Windows");
    }
    // Avoids a doubled separator: "D:/Win/" becomes "D:\Win" before "\System32" is added.
    while (root.endsWith(u'\\') || root.endsWith(u'/')) {
        root.chop(1);
    }
    return windows_native_path(root) + QStringLiteral("\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}
