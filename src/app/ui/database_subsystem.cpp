#include "app/ui/database_subsystem.h"

#include <QPushButton>

#include "app/ui/main_window.h"
#include "database/ui/create_database_dialog.h"
#include "database/ui/create_database_user_dialog.h"
#include "database/ui/database_settings_dialog.h"
#include "settings/config_store.h"

DatabaseSubsystem::DatabaseSubsystem(App& app)
    : db_server(app.layout(), app.db_settings(), app.ui()),
      url_opener(app.ui()),
      pma(app.layout(), app.db_settings(), app.ui(), url_opener) {}

void App::compose_database() {
    database_subsystem_ = std::make_unique<DatabaseSubsystem>(*this);
    MariaDbServer& db = database_subsystem_->db_server;
    PhpMyAdminService& pma = database_subsystem_->pma;

    hooks_.refresh_db_status = [&db] { db.refresh_db_status(); };
    hooks_.start_database_silently = [&db] { db.start_database(true); };
    hooks_.start_phpmyadmin_silently = [&pma] { pma.start_phpmyadmin(true); };
    hooks_.stop_phpmyadmin = [&pma] { pma.stop_phpmyadmin(); };
    hooks_.stop_database = [&db] { db.stop_database(); };
    hooks_.poll_phpmyadmin = [&pma] { pma.poll_process(); };
    hooks_.poll_database = [&db] { db.poll_process(); };

    const AdminSqlRunner run_sql = [&db](const QString& sql, const QString& admin_password) {
        return db.run_admin_sql(sql, admin_password);
    };
    const auto bind = [this](QPushButton* button, std::function<void()> command) {
        connect(button, &QPushButton::clicked, this, guarded(button->objectName(), std::move(command)));
    };
    // The dialog has written the values into db_settings_ before it asks for them to be kept; an
    // AppError of the save is shown by the dialog, which then stays open.
    bind(widgets_.configure_database, [this, &db] {
        configure_database(this, db_settings_, [this, &db] {
            save_config(layout_, instances_, db_settings_);
            db.refresh_db_status();
        });
    });
    bind(widgets_.stop_database, [&db] { db.stop_database(); });
    bind(widgets_.start_database, [&db] { db.start_database(); });
    bind(widgets_.create_database_dialog, [this, run_sql] { create_database_dialog(this, run_sql); });
    bind(widgets_.create_database_user, [this, run_sql] { create_database_user(this, run_sql); });
    bind(widgets_.open_phpmyadmin, [&pma] { pma.open_phpmyadmin(); });
}
