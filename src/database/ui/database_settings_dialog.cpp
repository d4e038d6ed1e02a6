/*
 * Edits the shared DbSettings through a form of plain widget values. The constructor builds the
 * rows and fills them from db_settings_form; save goes the other way through
 * read_db_settings_form, replaces the settings and calls persist_. The settings are held by
 * reference and must outlive the dialog. The root password has a dialog of its own and takes no
 * part in save.
 */
#include "database/ui/database_settings_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "database/db_settings_form.h"
#include "database/ui/root_password_dialog.h"
#include "platform/app_error.h"

namespace {
constexpr int ENTRY_WIDTH = 30;
}

DatabaseSettingsDialog::DatabaseSettingsDialog(DbSettings& settings, std::function<void()> persist,
                                               RootPasswordAccess root_password, QWidget* parent)
    : FormDialog(QStringLiteral("MariaDB konfigurieren"), parent),
      settings_(settings),
      persist_(std::move(persist)),
      root_password_(std::move(root_password)) {
    database_enabled_ =
        add_check_row(QStringLiteral("MariaDB verwenden"), QStringLiteral("database_enabled"));
    database_host_ = add_entry_row(QStringLiteral("Host"), QStringLiteral("database_host"), ENTRY_WIDTH);
    database_port_ = add_entry_row(QStringLiteral("Port"), QStringLiteral("database_port"), ENTRY_WIDTH);
    database_autostart_ =
        add_check_row(QStringLiteral("Datenbank beim Start des Managers automatisch starten"),
                      QStringLiteral("database_autostart"));
    QPushButton* root_password_button =
        add_button_row(QStringLiteral("Root-Passwort festlegen..."), QStringLiteral("set_root_password"));
    // Connected apart from the save button: setting the root password neither reads nor stores the
    // other fields.
    connect(root_password_button, &QPushButton::clicked, this, &DatabaseSettingsDialog::set_root_password);
    add_separator_row();
    phpmyadmin_enabled_ =
        add_check_row(QStringLiteral("phpMyAdmin verwenden"), QStringLiteral("phpmyadmin_enabled"));
    phpmyadmin_host_ =
        add_entry_row(QStringLiteral("phpMyAdmin Host"), QStringLiteral("phpmyadmin_host"), ENTRY_WIDTH);
    phpmyadmin_port_ =
        add_entry_row(QStringLiteral("phpMyAdmin Port"), QStringLiteral("phpmyadmin_port"), ENTRY_WIDTH);
    phpmyadmin_autostart_ =
        add_check_row(QStringLiteral("phpMyAdmin beim Start des Managers automatisch starten"),
                      QStringLiteral("phpmyadmin_autostart"));
    // The count matters only for the daily dump, so the group that holds it is switched with it.
    backup_daily_ =
        new QGroupBox(QStringLiteral("Beim Start täglich alle Datenbanken sichern (Ordner backups)"));
    backup_daily_->setObjectName(QStringLiteral("backup_daily"));
    // An unchecked QGroupBox disables its children, but their text can still be read, so save
    // passes the count on in either case.
    backup_daily_->setCheckable(true);
    auto* backup_rows = new QFormLayout(backup_daily_);
    // Created without a parent; adding it to the layout of the group box makes the box its owner.
    backup_keep_ = new QLineEdit;
    backup_keep_->setObjectName(QStringLiteral("backup_keep"));
    // Wide enough for four digits in the current font, plus 12 pixels for the frame and margins.
    // It limits the width only, not the number of characters.
    backup_keep_->setFixedWidth(backup_keep_->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    backup_rows->addRow(QStringLiteral("Sicherungen je Datenbank behalten"), backup_keep_);
    add_wide_row(backup_daily_);
    QPushButton* save_button = add_buttons(QStringLiteral("Speichern"));
    connect(save_button, &QPushButton::clicked, this, &DatabaseSettingsDialog::save);

    // Filled only now, when all widgets exist. Ports and the count travel as text in the form, so
    // what the user types reaches read_db_settings_form unchanged and is judged there.
    const DbSettingsForm form = db_settings_form(settings_);
    database_enabled_->setChecked(form.database_enabled);
    database_host_->setText(form.database_host);
    database_port_->setText(form.database_port);
    database_autostart_->setChecked(form.database_autostart);
    phpmyadmin_enabled_->setChecked(form.phpmyadmin_enabled);
    phpmyadmin_host_->setText(form.phpmyadmin_host);
    phpmyadmin_port_->setText(form.phpmyadmin_port);
    phpmyadmin_autostart_->setChecked(form.phpmyadmin_autostart);
    backup_daily_->setChecked(form.backup_daily);
    backup_keep_->setText(form.backup_keep);
}

// Each field set here has its counterpart at the end of the constructor; a new setting needs both,
// or its widget would be shown without being stored.
void DatabaseSettingsDialog::save() {
    DbSettingsForm form;
    form.database_enabled = database_enabled_->isChecked();
    form.database_host = database_host_->text();
    form.database_port = database_port_->text();
    form.database_autostart = database_autostart_->isChecked();
    form.phpmyadmin_enabled = phpmyadmin_enabled_->isChecked();
    form.phpmyadmin_host = phpmyadmin_host_->text();
    form.phpmyadmin_port = phpmyadmin_port_->text();
    form.phpmyadmin_autostart = phpmyadmin_autostart_->isChecked();
    form.backup_daily = backup_daily_->isChecked();
    form.backup_keep = backup_keep_->text();
    const DbSettingsFormResult result = read_db_settings_form(form);
    // Without settings the result carries the error text. Returning here leaves settings_
    // untouched and the dialog open with everything that was typed.
    if (!result.settings) {
        show_error(QStringLiteral("Fehler"), result.error);
        return;
    }
    // The whole record is replaced at once, after the complete form was accepted. It has to happen
    // before persist_, which takes no argument and so can see the new values only in the shared
    // record.
    settings_ = *result.settings;
    try {
        // persist_ must hold a function: calling an empty std::function throws
        // std::bad_function_call, which the handler for AppError does not catch.
        persist_();
    } catch (const AppError& error) {
        show_error(QStringLiteral("Fehler"), error.message());
        return;
    }
    accept();
}

void DatabaseSettingsDialog::set_root_password() {
    // The inner dialog gets its own copies of both functions and this dialog as its parent. exec
    // returns when it is closed, and entries not yet saved here stay as they are.
    RootPasswordDialog dialog(root_password_.run_admin_sql, root_password_.password_set, this);
    dialog.exec();
}

void configure_database(QWidget* parent, DbSettings& settings, const std::function<void()>& persist,
                        const RootPasswordAccess& root_password) {
    DatabaseSettingsDialog dialog(settings, persist, root_password, parent);
    dialog.exec();
}
