#include "vpn/wireguard_tools.h"

#include <QDir>
#include <QFileInfo>

QStringList wireguard_candidate_folders(const AppLayout& layout) {
    QStringList folders = {layout.WIREGUARD_DIR};
#ifdef Q_OS_WIN
    for (const char* variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) {
            folders.append(QDir(value).filePath(QStringLiteral("WireGuard")));
        }
    }
#else
    folders.append(QStringLiteral("/usr/bin"));
#endif
    return folders;
}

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
