/*
 * Locates the WireGuard programs by building an ordered list of folders and taking the first one
 * that holds both tools. The order decides which copy wins, and nothing is cached, so each call
 * looks at the disk again.
 */
#include "vpn/wireguard_tools.h"

#include <QDir>
#include <QFileInfo>

// A 32-bit process sees the x86 folder under ProgramFiles, and ProgramW6432 then leads to the
// 64-bit one.
QStringList windows_wireguard_installation_folders(const QProcessEnvironment& environment) {
    QStringList folders;
    for (const char* variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        const QString value = environment.value(QLatin1String(variable));
        // An empty value would otherwise give a folder relative to the current directory.
        if (!value.isEmpty()) {
            folders.append(QDir(value).filePath(QStringLiteral("WireGuard")));
        }
    }
    return folders;
}

QStringList windows_wireguard_candidate_folders(const QString& portable_folder,
                                                const QProcessEnvironment& environment) {
    return QStringList{portable_folder} + windows_wireguard_installation_folders(environment);
}

QStringList wireguard_candidate_folders(const AppLayout& layout) {
#ifdef Q_OS_WIN
    return windows_wireguard_candidate_folders(layout.WIREGUARD_DIR,
                                               QProcessEnvironment::systemEnvironment());
#else
    return {layout.WIREGUARD_DIR, QStringLiteral("/usr/bin")};
#endif
}

// A folder with just one of the tools is passed over, so the two never come from different
// installations.
WireGuardTools find_wireguard_tools(const QStringList& candidate_folders) {
    for (const QString& folder : candidate_folders) {
        const QString tunnel_tool = QDir(folder).filePath(WIREGUARD_TUNNEL_TOOL);
        const QString key_tool = QDir(folder).filePath(WIREGUARD_KEY_TOOL);
        // QFileInfo follows symbolic links, so a linked runtime counts as present.
        if (QFileInfo(tunnel_tool).isFile() && QFileInfo(key_tool).isFile()) {
            return {tunnel_tool, key_tool};
        }
    }
    return {};
}

WireGuardTools find_wireguard_tools(const AppLayout& layout) {
    return find_wireguard_tools(wireguard_candidate_folders(layout));
}
