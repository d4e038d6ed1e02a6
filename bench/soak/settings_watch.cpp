/*
 * Tells whether the settings files on disk still hold the expected bytes. The constructor records
 * both expectations, saved() renews the one for server.ini from the core's present state, and
 * check() compares without changing anything. Call saved() after a save and before the next
 * check(), or the new content is reported as a difference.
 */
#include "settings_watch.h"

#include <QFile>

#include "app/app_core.h"
#include "settings/app_layout.h"
#include "settings/config_store.h"

namespace {

// A missing file reads like an empty one, which is why the existence of vpn.ini is remembered
// apart from its bytes.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

SettingsWatch::SettingsWatch(const AppCore& core) : core_(core) {
    vpn_ini_existed_ = QFile::exists(core.layout().VPN_CONFIG_FILE);
    vpn_ini_ = read_all(core.layout().VPN_CONFIG_FILE);
    saved();
}

void SettingsWatch::saved() {
    // The same save on a folder of its own gives the bytes the core's save must have written.
    const AppLayout scratch(scratch_.path());
    save_config(scratch, core_.instances(), core_.db_settings());
    server_ini_ = read_all(scratch.CONFIG_FILE);
}

QString SettingsWatch::check() const {
    QString problems;
    const QByteArray server_ini = read_all(core_.layout().CONFIG_FILE);
    if (server_ini != server_ini_) {
        problems +=
            QStringLiteral("server.ini differs from the last save:\n--- expected\n%1\n--- found\n%2\n")
                .arg(QString::fromUtf8(server_ini_), QString::fromUtf8(server_ini));
    }
    if (QFile::exists(core_.layout().VPN_CONFIG_FILE) != vpn_ini_existed_ ||
        read_all(core_.layout().VPN_CONFIG_FILE) != vpn_ini_) {
        problems += QStringLiteral("vpn.ini changed though nothing saved it\n");
    }
    return problems;
}
