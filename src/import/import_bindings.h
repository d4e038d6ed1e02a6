#pragma once

#include "import/import_targets.h"

class InstanceControl;
class InstanceTable;
class MariaDbServer;

// The manager's MariaDB server as the import's database.
class ServerImportDatabase : public ImportDatabase {
  public:
    explicit ServerImportDatabase(MariaDbServer& server) : server_(server) {}

    bool ensure_database_running() override;
    OpResult run_admin_sql(const QString& sql, const QString& admin_password) override;

  private:
    MariaDbServer& server_;
};

// The manager's instance control and table as the import's instance control.
class ControlImportInstances : public ImportInstanceControl {
  public:
    ControlImportInstances(InstanceControl& control, InstanceTable& table)
        : control_(control), table_(table) {}

    bool is_running(int index) const override;
    void stop_instance(int index) override;
    void start_instance(int index) override;
    void refresh_table() override;
    void after_instance_commands(std::function<void()> report) override;

  private:
    InstanceControl& control_;
    InstanceTable& table_;
};
