/*
 * Builds the database services over one shared set of database settings, with the platform
 * services each of them needs, and hands them to the core.
 */
#include "app/database_subsystem.h"

#include "app/app_core.h"
#include "app/platform_services.h"
#include "settings/server_settings.h"

DatabaseSubsystem::DatabaseSubsystem(const AppLayout& layout, const ServerSettings& settings,
                                     const PlatformServices& services)
    : db_server(layout, settings.db_settings(), services.ui, services.tool_runner, services.scheduler),
      pma(layout, settings.db_settings(), services.ui, services.url_opener, services.scheduler),
      backups(layout, settings.db_settings(), services.ui, services.tool_runner) {}

void AppCore::compose_database() {
    // Composing again would build the new services before the old ones are destroyed.
    database_subsystem_ = std::make_unique<DatabaseSubsystem>(layout_, server_settings_, services_);
}
