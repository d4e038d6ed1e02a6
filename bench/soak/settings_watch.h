#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class AppCore;

// server.ini and vpn.ini must hold exactly what the last save wrote: server.ini what saving the core's
// list and database settings gives, vpn.ini (which nothing in the soak saves) what it held at the start.
class SettingsWatch {
  public:
    explicit SettingsWatch(const AppCore& core);

    // The core has saved: what server.ini must hold from now on.
    void saved();
    // Empty when both files are as they must be, else what differs.
    QString check() const;

  private:
    const AppCore& core_;
    QTemporaryDir scratch_;
    QByteArray server_ini_;
    bool vpn_ini_existed_ = false;
    QByteArray vpn_ini_;
};
