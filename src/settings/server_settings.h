#pragma once

#include <QList>

#include "settings/app_layout.h"
#include "settings/settings_records.h"

// server.ini as the running manager holds it: the instance list and the database settings, loaded once
// and written only from here. Lives on the GUI thread; the references it hands out stay valid as long
// as it lives.
class ServerSettings {
  public:
    // Loads server.ini; a missing or unreadable file gives defaults.
    explicit ServerSettings(const AppLayout& layout);

    QList<Instance>& instances() { return instances_; }
    const QList<Instance>& instances() const { return instances_; }
    DbSettings& db_settings() { return db_settings_; }
    const DbSettings& db_settings() const { return db_settings_; }

    // Writes server.ini in full with both; throws AppError with the system's message.
    void save() const;

  private:
    AppLayout layout_;
    QList<Instance> instances_;
    DbSettings db_settings_;
};
