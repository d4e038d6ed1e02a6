#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "settings/app_layout.h"

// The tunnel manager that installs and runs the tunnel, and the key tool, as the platform names them.
#ifdef Q_OS_WIN
inline const QString WIREGUARD_TUNNEL_TOOL = QStringLiteral("wireguard.exe");
inline const QString WIREGUARD_KEY_TOOL = QStringLiteral("wg.exe");
inline const QString WIREGUARD_PRODUCT = QStringLiteral("WireGuard for Windows");
#else
inline const QString WIREGUARD_TUNNEL_TOOL = QStringLiteral("wg-quick");
inline const QString WIREGUARD_KEY_TOOL = QStringLiteral("wg");
inline const QString WIREGUARD_PRODUCT = QStringLiteral("WireGuard (wireguard-tools)");
#endif

// Both tools always come from one folder; both empty when no folder holds both.
struct WireGuardTools {
    QString tunnel_tool;
    QString key_tool;
};

// Where WireGuard for Windows installs itself: "WireGuard" below each of ProgramFiles, ProgramW6432 and
// ProgramFiles(x86) that the environment sets, in this order. Only administrators write there, which makes
// these the only folders the tunnel service, running as SYSTEM, may be installed from.
QStringList windows_wireguard_installation_folders(const QProcessEnvironment& environment);

// The folders the Windows program looks in for the tools it runs as the user (the key tool): the copy
// beside the manager first, then the installation folders.
QStringList windows_wireguard_candidate_folders(const QString& portable_folder,
                                                const QProcessEnvironment& environment);

// Where the tools are looked for, in order: WIREGUARD_DIR, then on Windows the installation folders,
// elsewhere /usr/bin.
QStringList wireguard_candidate_folders(const AppLayout& layout);

// The first folder that holds both tools as regular files.
WireGuardTools find_wireguard_tools(const QStringList& candidate_folders);
WireGuardTools find_wireguard_tools(const AppLayout& layout);
