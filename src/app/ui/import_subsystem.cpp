#include "app/ui/database_subsystem.h"
#include "app/ui/instance_subsystem.h"
#include "app/ui/main_window.h"
#include "database/import_folder.h"

void App::compose_import() {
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
