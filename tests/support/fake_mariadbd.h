#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "settings/app_layout.h"

// A shell script where the server program belongs, over a data folder that counts as initialised, so a
// start launches it without the installer. Unix only: the script needs a shell.
inline bool place_fake_mariadbd(const AppLayout& layout, const QByteArray& script) {
    QDir().mkpath(layout.DB_DATA_DIR);
    QFile data(layout.DB_DATA_DIR + QStringLiteral("/ibdata1"));
    QDir().mkpath(QFileInfo(layout.MARIADBD_EXE).absolutePath());
    QFile server(layout.MARIADBD_EXE);
    if (!data.open(QIODevice::WriteOnly) || !server.open(QIODevice::WriteOnly) ||
        server.write("#!/bin/sh\n" + script) < 0) {
        return false;
    }
    server.close();
    return server.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A server that starts and never listens: it ends on the stop's request.
inline const QByteArray NEVER_LISTENS = "exec sleep 30\n";
// One that neither listens nor hears the stop's request, only the kill; it writes DEAF_NOW into its log
// once it no longer hears it.
inline const QByteArray DEAF_NOW = "taub";
inline const QByteArray DEAF_TO_THE_REQUEST = "trap '' TERM\necho " + DEAF_NOW + "\nexec sleep 30\n";
