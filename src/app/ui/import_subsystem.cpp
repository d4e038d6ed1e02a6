/*
 * Creates the import subsystem from the instance and database subsystems, so compose_database()
 * and compose_instances() must have run first.
 */
#include "app/ui/import_subsystem.h"

#include "app/ui/database_subsystem.h"
#include "app/ui/instance_subsystem.h"
#include "app/ui/main_window.h"

void App::compose_import() {
    InstanceSubsystem& s = *instance_subsystem_;
    import_subsystem_ =
        std::make_unique<ImportSubsystem>(layout_, s.list, server_settings_.db_settings(), ui(),
                                          database_subsystem_->db_server, s.control, s.table);
}
