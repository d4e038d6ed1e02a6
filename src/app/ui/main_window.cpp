#include "app/ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <map>

#include "app/database_subsystem.h"
#include "app/import_subsystem.h"
#include "app/instance_subsystem.h"
#include "app/ui/app_tray.h"
#include "database/ui/backup_dialog.h"
#include "database/ui/create_database_dialog.h"
#include "database/ui/create_database_user_dialog.h"
#include "database/ui/database_settings_dialog.h"
#include "database/ui/restore_dialog.h"
#include "import/import_pass_text.h"
#include "instances/safe_name.h"
#include "instances/ui/instance_context_menu.h"
#include "instances/ui/instance_dialog.h"
#include "logs/ui/log_viewer_window.h"
#include "php/php_runtime.h"
#include "platform/panel_texts.h"
#include "settings/port_probe.h"
#include "vpn/ui/vpn_settings_dialog.h"
#include "vpn/vpn_agent.h"

App::App(const AppLayout& layout, bool start_in_tray, const PlatformServices& services)
    : QMainWindow(nullptr) {
    setWindowTitle(APP_NAME);
    resize(1080, 680);

    // Read before the core loads the settings, which may write the file.
    const bool first_start = !QFileInfo::exists(layout.CONFIG_FILE);
    widgets_ = build_app_widgets(*this);
    // Wide enough for every fixed column of the instance table next to some of the web root, also where
    // the system's font makes a column wider than its own width.
    int wider_columns = 0;
    for (const InstanceColumn& column : instance_columns()) {
        wider_columns += instance_column_width(column, widgets_.tree->fontMetrics()) - column.width;
    }
    setMinimumSize(MINIMUM_WIDTH + wider_columns, MINIMUM_HEIGHT);
    show_panel_texts(services.panel_texts);
    table_view_ = std::make_unique<TreeInstanceTableView>(widgets_.tree);
    // The core is composed once the widgets it reports to exist; it fills the table and the panels.
    core_ = std::make_unique<AppCore>(
        layout, start_in_tray, services,
        AppViews{*table_view_, [this](const QString& title, const std::optional<Instance>& record) {
                     return run_instance_dialog(this, core_->layout(), title, record);
                 }});
    widgets_.opcache_label->setText(core_->runtime_panel_text());
    bind_controls();

    connect(core_.get(), &AppCore::hide_to_tray_requested, this, &App::hide_to_tray);
    connect(core_.get(), &AppCore::shutdown_complete, this, &App::finish_shutdown);
    // A new administrator finds something to start: on the first start, once the import has had its
    // turn, the sample web root is offered as an instance. A start into the tray asks nothing.
    if (first_start && !start_in_tray) {
        core_->arm_timer(SAMPLE_OFFER_MS, QStringLiteral("offer_sample_instance"), [this] {
            core_->instance_subsystem().commands.offer_sample_instance(core_->layout(), port_is_free);
        });
    }
}

App::~App() = default;

void App::bind(QPushButton* button, std::function<void()> command) {
    connect(button, &QPushButton::clicked, this, AppCore::guarded(button->objectName(), std::move(command)));
}

void App::show_panel_texts(const PanelTexts& texts) {
    const std::map<PanelTexts::Panel, QLabel*> labels{{PanelTexts::Panel::Status, widgets_.status_label},
                                                      {PanelTexts::Panel::Database, widgets_.db_status_label},
                                                      {PanelTexts::Panel::Vpn, widgets_.vpn_status_label},
                                                      {PanelTexts::Panel::Opcache, widgets_.opcache_label}};
    for (const auto& [panel, label] : labels) {
        if (const std::optional<QString> text = texts.text(panel)) {
            label->setText(*text);
        }
    }
    connect(&texts, &PanelTexts::changed, this, [labels](PanelTexts::Panel panel, const QString& text) {
        QLabel* label = labels.at(panel);
        label->setText(text);
        // A dialog's admin run holds the GUI thread right after its progress text, so it is painted now.
        label->repaint();
    });
}

void App::bind_controls() {
    AppCore& core = *core_;
    MariaDbServer& db = core.database_subsystem().db_server;
    PhpMyAdminService& pma = core.database_subsystem().pma;
    const AdminSqlRunner run_sql = [&db](const QString& sql, const QString& admin_password) {
        return db.run_admin_sql(sql, admin_password);
    };
    // The dialog has written the values into the settings before it asks for them to be kept; an
    // AppError of the save is shown by the dialog, which then stays open.
    bind(widgets_.configure_database, [this, &core, &db, &pma, run_sql] {
        configure_database(this, core.server_settings().db_settings(),
                           [&core, &db, &pma] {
                               core.server_settings().save();
                               db.refresh_db_status();
                               pma.refresh_state();
                           },
                           {run_sql, [&db] { db.note_root_password_set(); }});
    });
    bind(widgets_.stop_database, [&db] { db.stop_database(); });
    bind(widgets_.start_database, [&db] { db.start_database_from_button(); });
    bind(widgets_.create_database_dialog, [this, run_sql] { create_database_dialog(this, run_sql); });
    bind(widgets_.create_database_user, [this, run_sql] { create_database_user(this, run_sql); });
    DatabaseBackups& backups = core.database_subsystem().backups;
    const auto back_up = AppCore::guarded(widgets_.back_up_databases->objectName(),
                                          [this, &backups] { backup_dialog(this, backups); });
    connect(widgets_.back_up_databases, &QToolButton::clicked, this, back_up);
    connect(widgets_.back_up_action, &QAction::triggered, this, back_up);
    connect(widgets_.restore_database, &QAction::triggered, this,
            AppCore::guarded(widgets_.restore_database->objectName(),
                             [this, &backups] { restore_dialog(this, backups); }));
    bind(widgets_.stop_phpmyadmin, [&pma] { pma.stop_phpmyadmin(); });
    bind(widgets_.start_phpmyadmin, [&pma] { pma.start_phpmyadmin_from_button(); });
    bind(widgets_.open_phpmyadmin, [&pma] { pma.open_phpmyadmin(); });
    // While a start or stop runs, none of the panel's buttons may start another one, change the settings
    // it runs with or wait for it on the GUI thread through an admin run.
    connect(&db, &MariaDbServer::busy_changed, this, [this](bool busy) {
        for (QPushButton* button :
             {widgets_.configure_database, widgets_.stop_database, widgets_.start_database,
              widgets_.create_database_dialog, widgets_.create_database_user}) {
            button->setEnabled(!busy);
        }
    });
    // One dump or restore at a time; none while the server starts or stops.
    const auto follow_backup_busy = [this, &db, &backups] {
        widgets_.back_up_databases->setEnabled(!db.busy() && !backups.busy());
    };
    connect(&db, &MariaDbServer::busy_changed, this, follow_backup_busy);
    connect(&backups, &DatabaseBackups::busy_changed, this, follow_backup_busy);
    widgets_.db_root_hint_label->setText(root_password_hint());
    const auto show_root_hint = [this](RootPasswordState state) {
        widgets_.db_root_hint_label->setVisible(state == RootPasswordState::Empty);
    };
    show_root_hint(db.root_password_state());
    connect(&db, &MariaDbServer::root_password_state_changed, this, show_root_hint);
    const auto show_phpmyadmin_state = [this, &pma] {
        widgets_.phpmyadmin_status_label->setText(pma.status_text());
        widgets_.stop_phpmyadmin->setEnabled(pma.is_running());
    };
    show_phpmyadmin_state();
    connect(&pma, &PhpMyAdminService::state_changed, this, show_phpmyadmin_state);

    VpnAgent& agent = core.vpn_agent();
    bind(widgets_.vpn_register, [&agent] { agent.vpn_register(); });
    bind(widgets_.vpn_connect, [&agent] { agent.vpn_connect(); });
    bind(widgets_.vpn_disconnect, [&agent] { agent.vpn_disconnect(); });
    // While a workflow waits on its thread, none of the panel's buttons may start another one or change
    // the settings it runs with.
    connect(&agent, &VpnAgent::workflow_busy_changed, this, [this](bool busy) {
        for (QPushButton* button :
             {widgets_.vpn_register, widgets_.vpn_connect, widgets_.vpn_disconnect, widgets_.configure_vpn}) {
            button->setEnabled(!busy);
        }
    });
    // "Speichern" in the dialog hands the settings to the agent, which saves vpn.ini.
    bind(widgets_.configure_vpn, [this, &agent, &core] { configure_vpn(this, agent, core.vpn_host_name()); });

    InstanceSubsystem& s = core.instance_subsystem();
    bind(widgets_.add_instance, [&s] { s.commands.add_instance(); });
    bind(widgets_.edit_instance, [&s] { s.commands.edit_instance(); });
    bind(widgets_.delete_instance, [&s] { s.commands.delete_instance(); });
    bind(widgets_.start_selected, [&s] { s.control.start_selected(); });
    bind(widgets_.stop_selected, [&s] { s.control.stop_selected(); });
    bind(widgets_.restart_selected, [&s] { s.control.restart_selected(); });
    bind(widgets_.open_selected, [&s] { s.control.open_selected(); });
    // While a start or stop waits for its workers and Caddy, the commands that change what runs wait too.
    connect(&s.control, &InstanceControl::busy_changed, this, [this](bool busy) {
        for (QPushButton* button : {widgets_.start_selected, widgets_.stop_selected,
                                    widgets_.restart_selected, widgets_.delete_instance}) {
            button->setEnabled(!busy);
        }
    });
    bind(widgets_.open_log, [&s] { s.control.open_log(); });
    // The table's own controls: a double click edits the row, the context menu runs the row's commands
    // through their buttons.
    new LeftDoubleClickFilter(widgets_.tree, AppCore::guarded(QStringLiteral("edit_instance"),
                                                              [&s] { s.commands.edit_instance(); }));
    new InstanceContextMenu(
        widgets_.tree,
        {widgets_.start_selected, widgets_.stop_selected, widgets_.restart_selected, widgets_.edit_instance,
         widgets_.delete_instance, widgets_.open_selected, widgets_.open_log},
        AppCore::guarded(QStringLiteral("copy_address"),
                         [&s, &core] { copy_selected_address(s.table, core.ui()); }));

    // The log window, with the worker log of the selected instance chosen when one is selected.
    const auto log_sources = [&core, &s] {
        const DatabaseSubsystem& d = core.database_subsystem();
        return manager_log_sources(core.layout(), core.instances(),
                                   {s.caddy.log_path(), d.db_server.log_path(), d.pma.log_path()});
    };
    const auto show_logs = [this, &core, log_sources] {
        QString preselected;
        bool is_index = false;
        const int index = table_view_->selected_id().value_or(QString()).toInt(&is_index);
        if (is_index && index >= 0 && index < core.instances().size()) {
            preselected = instance_log_path(core.layout(), core.instances()[index].name);
        }
        show_log_viewer(this, {log_sources, php_mail_dir(core.layout())}, preselected);
    };
    connect(widgets_.show_logs, &QAction::triggered, this,
            AppCore::guarded(QStringLiteral("show_logs"), show_logs));

    bind_import_controls();
}

void App::bind_import_controls() {
    AppCore& core = *core_;
    ImportFolder& folder = core.import_subsystem().folder;
    const QString import_dir = core.layout().IMPORT_DIR;
    // The start-up pass and the button's pass both end up here.
    folder.on_pass_done([this, import_dir](const ImportPassReport& report) {
        widgets_.import_status_label->setText(import_pass_summary(report));
        widgets_.import_status_label->setToolTip(import_pass_details(report, import_dir));
    });
    bind(widgets_.run_import, [&core, &folder, import_dir] {
        const ImportPassReport& report = folder.process_import_files();
        const bool failed = std::any_of(report.files.cbegin(), report.files.cend(),
                                        [](const ImportFileOutcome& file) { return !file.imported(); });
        const QString details = import_pass_details(report, import_dir);
        if (failed || report.skipped_without_database) {
            core.ui().show_error(QStringLiteral("Import"), details);
        } else {
            core.ui().show_info(QStringLiteral("Import"), details);
        }
    });
    // The pass runs the admin client and stops and starts instances: it waits while either is busy.
    const auto follow_busy = [this, &core] {
        widgets_.run_import->setEnabled(!core.database_subsystem().db_server.busy() &&
                                        !core.instance_subsystem().control.busy());
    };
    connect(&core.database_subsystem().db_server, &MariaDbServer::busy_changed, this, follow_busy);
    connect(&core.instance_subsystem().control, &InstanceControl::busy_changed, this, follow_busy);
}

void App::finish_shutdown() {
    if (tray_icon_) {
        AppCore::guarded(QStringLiteral("tray"), [this] { tray_icon_->stop(); })();
    }
    hide();
    emit shutdown_complete();
}

void App::closeEvent(QCloseEvent* event) {
    // The window goes away only through the shutdown sequence, which ends the event loop itself.
    if (core_->shutdown_started()) {
        event->accept();
        return;
    }
    event->ignore();
    core_->on_close(false);
}

void App::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        on_unmap();
    }
}

void App::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (event->spontaneous()) {
        on_unmap();
    }
}

void App::on_unmap() {
    // Minimising reports both a state change and a hide; the second hide_to_tray changes nothing.
    if (isMinimized()) {
        core_->arm_timer(100, QStringLiteral("hide_to_tray"), [this] { hide_to_tray(); });
    }
}

void App::hide_to_tray() {
    if (!AppTray::is_available()) {
        return;
    }
    hide();
    if (!tray_icon_) {
        tray_icon_ = std::make_unique<AppTray>();
        connect(tray_icon_.get(), &AppTray::open_requested, this, &App::restore_from_tray,
                Qt::QueuedConnection);
        connect(tray_icon_.get(), &AppTray::exit_requested, this, &App::exit_from_tray, Qt::QueuedConnection);
    }
    tray_icon_->show_once();
}

void App::restore_from_tray() {
    showNormal();
    raise();
    activateWindow();
}

void App::exit_from_tray() {
    // The same question as the window's close button while instances run.
    core_->on_close(false);
}
