#include "app/ui/database_subsystem.h"
#include "app/ui/instance_subsystem.h"
#include "app/ui/main_window.h"
#include "database/import_folder.h"
#include "settings/config_store.h"

void App::compose_import() {
    MariaDbServer& db = database_subsystem_->db_server;
    InstanceSubsystem& s = *instance_subsystem_;

    ImportOperations operations;
    operations.ensure_database_running = [&db] { return db.ensure_database_running(); };
    operations.run_admin_sql = [&db](const QString& sql, const QString& admin_password) {
        return db.run_admin_sql(sql, admin_password);
    };
    operations.save_config = [this] { save_config(layout_, instances_, db_settings_); };
    operations.is_running = [&s](int position) { return s.control.is_running(position); };
    operations.stop_instance = [&s](int position) { s.control.stop_instance(position); };
    operations.start_instance = [&s](int position) { s.control.start_instance(position); };
    operations.refresh_table = [&s] { s.table.refresh_table(); };

    import_folder_ =
        std::make_unique<ImportFolder>(layout_, instances_, db_settings_, *ui_, std::move(operations));
    hooks_.process_import_files = [this] { import_folder_->process_import_files(); };
}
