/*
 * Lets the user pick one dump and starts its restore through DatabaseBackups. The constructor
 * takes the list of dumps once and shows a row for each; submit turns the chosen row back into its
 * BackupFile, settles the target database and closes the dialog only if restore returns true.
 * Dumps that appear while the dialog is open are not listed.
 */
#include "database/ui/restore_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "database/database_backups.h"
#include "database/provisioning_forms.h"

namespace {
constexpr int ENTRY_WIDTH = 34;
constexpr int LIST_ROWS = 8;
}  // namespace

RestoreDialog::RestoreDialog(DatabaseBackups& backups, QWidget* parent)
    : FormDialog(QStringLiteral("Wiederherstellen"), parent), backups_(backups), listed_(backups.backups()) {
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("backup_list"));
    // Rows are added in the order of listed_, and submit uses the row number as an index into it.
    // Sorting or filtering the widget alone would restore the wrong dump.
    for (const BackupFile& backup : listed_) {
        list_->addItem(backup_label(backup));
    }
    list_->setFixedHeight(list_->fontMetrics().height() * LIST_ROWS);
    add_widget_row(QStringLiteral("Sicherung"), list_);
    if (listed_.isEmpty()) {
        add_hint_row(QStringLiteral("Im Ordner backups liegt noch keine Sicherung."));
    }
    into_new_ = add_check_row(QStringLiteral("In eine neue Datenbank wiederherstellen"),
                              QStringLiteral("restore_into_new"));
    new_database_ =
        add_entry_row(QStringLiteral("Neue Datenbank"), QStringLiteral("restore_database"), ENTRY_WIDTH);
    // toggled is emitted only when the state changes, so the connection below does not set the
    // state at the start.
    new_database_->setEnabled(false);
    connect(into_new_, &QCheckBox::toggled, new_database_, &QLineEdit::setEnabled);
    admin_password_ = add_entry_row(QStringLiteral("Root/Admin-Passwort"), QStringLiteral("admin_password"),
                                    ENTRY_WIDTH, true);
    add_hint_row(QStringLiteral("Leer lassen, falls kein Root-Passwort gesetzt ist."));
    QPushButton* start = add_buttons(QStringLiteral("Wiederherstellen"));
    connect(start, &QPushButton::clicked, this, &RestoreDialog::submit);
}

void RestoreDialog::submit() {
    const int row = list_->currentRow();
    // currentRow is -1 when no row is current, which also covers an empty list.
    if (row < 0 || row >= listed_.size()) {
        show_error(QStringLiteral("Fehler"), QStringLiteral("Bitte eine Sicherung auswählen."));
        return;
    }
    const BackupFile& backup = listed_[row];
    // The dump's own database is the target unless a new one is asked for; only a typed name goes
    // through database_name_error.
    QString database = backup.database;
    if (into_new_->isChecked()) {
        database = new_database_->text().trimmed();
        if (const std::optional<QString> error = database_name_error(database)) {
            show_error(QStringLiteral("Fehler"), *error);
            return;
        }
    }
    // On false the dialog stays open, with the selection and the password kept for another try.
    if (backups_.restore(backup, database, admin_password_->text())) {
        accept();
    }
}

void restore_dialog(QWidget* parent, DatabaseBackups& backups) {
    RestoreDialog dialog(backups, parent);
    dialog.exec();
}
