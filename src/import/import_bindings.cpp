/*
 * Adapters that pass the import's calls on to the manager's own server, instance control and
 * table, so that the import depends on its interfaces alone. They keep no state but references,
 * whose objects must outlive them.
 */
#include "import/import_bindings.h"

#include "database/mariadb_server.h"
#include "instances/instance_control.h"
#include "instances/instance_table.h"

bool ServerImportDatabase::ensure_database_running() {
    return server_.ensure_database_running();
}

OpResult ServerImportDatabase::run_admin_sql(const QString& sql, const QString& admin_password) {
    return server_.run_admin_sql(sql, admin_password);
}

bool ControlImportInstances::is_running(int index) const {
    return control_.is_running(index);
}

void ControlImportInstances::stop_instance(int index) {
    control_.stop_instance(index);
}

void ControlImportInstances::start_instance(int index) {
    control_.start_instance(index);
}

void ControlImportInstances::refresh_table() {
    table_.refresh_table();
}

// The report is moved on, not called here; control_ decides when it runs.
void ControlImportInstances::after_instance_commands(std::function<void()> report) {
    control_.after_commands(std::move(report));
}
