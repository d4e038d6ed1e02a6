/*
 * Asks which databases to dump and for root's password, and hands both to DatabaseBackups. The
 * constructor builds the rows and keeps the two entry fields, and a click on the button leads to
 * submit, which reads them and closes the dialog. backups_ is a reference, so its object must
 * outlive the dialog.
 */
#include "database/ui/backup_dialog.h"

#include <QLineEdit>
#include <QPushButton>

#include "database/database_backups.h"

namespace {
constexpr int ENTRY_WIDTH = 34;
}

BackupDialog::BackupDialog(DatabaseBackups& backups, QWidget* parent)
    : FormDialog(QStringLiteral("Sicherung"), parent), backups_(backups) {
    databases_ =
        add_entry_row(QStringLiteral("Datenbanken"), QStringLiteral("backup_databases"), ENTRY_WIDTH);
    add_hint_row(QStringLiteral("Leer lassen für alle Datenbanken; mehrere Namen durch Kommas trennen."));
    admin_password_ = add_entry_row(QStringLiteral("Root/Admin-Passwort"), QStringLiteral("admin_password"),
                                    ENTRY_WIDTH, true);
    add_hint_row(
        QStringLiteral("Leer lassen, falls kein Root-Passwort gesetzt ist.\nDie Sicherungen "
                       "liegen im Ordner backups des Anwendungsservers."));
    QPushButton* start = add_buttons(QStringLiteral("Sichern"));
    connect(start, &QPushButton::clicked, this, &BackupDialog::submit);
}

void BackupDialog::submit() {
    // No result is looked at here, so the dialog closes whatever becomes of the dump.
    backups_.back_up(chosen_databases(databases_->text()), admin_password_->text());
    accept();
}

void backup_dialog(QWidget* parent, DatabaseBackups& backups) {
    BackupDialog dialog(backups, parent);
    dialog.exec();
}
