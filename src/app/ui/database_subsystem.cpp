/*
 * Creates the MariaDB and phpMyAdmin services and connects the window's database buttons to them.
 * Both services work on the same database settings. The handlers refer to the services by
 * reference, so the widgets must exist before compose_database() runs, and database_subsystem_
 * must keep its object while a button can still be clicked.
 */
#include "app/ui/database_subsystem.h"

#include "app/platform_services.h"
#include "app/ui/main_window.h"
#include "database/ui/create_database_dialog.h"
#include "database/ui/create_database_user_dialog.h"
#include "database/ui/database_settings_dialog.h"
#include "settings/server_settings.h"

DatabaseSubsystem::DatabaseSubsystem(App& app, const ServerSettings& settings,
                                     const PlatformServices& services)
    : db_server(app.layout(), settings.db_settings(), services.ui, *services.tool_runner, services.scheduler),
      pma(app.layout(), settings.db_settings(), services.ui, services.url_opener, services.scheduler) {}

void App::compose_database() {
    database_subsystem_ = std::make_unique<DatabaseSubsystem>(*this, server_settings_, services_);
    MariaDbServer& db = database_subsystem_->db_server;
    PhpMyAdminService& pma = database_subsystem_->pma;

    // Both dialogs get this runner instead of the server itself; the password comes with each call
    // and is not kept here.
    const AdminSqlRunner run_sql = [&db](const QString& sql, const QString& admin_password) {
        return db.run_admin_sql(sql, admin_password);
    };
    // The dialog has written the values into the settings before it asks for them to be kept; an
    // AppError of the save is shown by the dialog, which then stays open.
    bind(widgets_.configure_database, [this, &db] {
        configure_database(this, server_settings_.db_settings(), [this, &db] {
            // Saving comes first: if it throws, the status is not refreshed.
            server_settings_.save();
            db.refresh_db_status();
        });
    });
    bind(widgets_.stop_database, [&db] { db.stop_database(); });
    bind(widgets_.start_database, [&db] { db.start_database(); });
    // run_sql is captured by value because the local variable is gone by the time the button is
    // clicked.
    bind(widgets_.create_database_dialog, [this, run_sql] { create_database_dialog(this, run_sql); });
    bind(widgets_.create_database_user, [this, run_sql] { create_database_user(this, run_sql); });
    bind(widgets_.open_phpmyadmin, [&pma] { pma.open_phpmyadmin(); });
}
