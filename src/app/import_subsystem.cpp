/*
 * Builds the import on top of the database and instance subsystems, both of which must exist
 * before compose_import dereferences them.
 */
#include "app/import_subsystem.h"

#include "app/app_core.h"
#include "app/database_subsystem.h"
#include "app/instance_subsystem.h"

void AppCore::compose_import() {
    InstanceSubsystem& s = *instance_subsystem_;
    import_subsystem_ =
        std::make_unique<ImportSubsystem>(layout_, s.list, server_settings_.db_settings(), ui(),
                                          database_subsystem_->db_server, s.control, s.table);
}
