#include "app/app_core.h"
#include "app/database_subsystem.h"
#include "app/instance_subsystem.h"
#include "database/import_folder.h"

void AppCore::compose_import() {
    MariaDbServer& db = database_subsystem_->db_server;
    InstanceSubsystem& s = *instance_subsystem_;

    ImportOperations operations;
    operations.ensure_database_running = [&db] { return db.ensure_database_running(); };
    operations.run_admin_sql = [&db](const QString& sql, const QString& admin_password) {
        return db.run_admin_sql(sql, admin_password);
    };
    operations.is_running = [&s](int index) { return s.control.is_running(index); };
    operations.stop_instance = [&s](int index) { s.control.stop_instance(index); };
    operations.start_instance = [&s](int index) { s.control.start_instance(index); };
    operations.refresh_table = [&s] { s.table.refresh_table(); };

    import_folder_ = std::make_unique<ImportFolder>(layout_, server_settings_, ui(), std::move(operations));
}
