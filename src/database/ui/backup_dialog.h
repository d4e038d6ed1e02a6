#pragma once

#include "platform/ui/form_dialog.h"

class DatabaseBackups;
class QLineEdit;

// "Sicherung": which databases to dump (all when none is named) and root's password; the dump itself runs
// in the background once the dialog has closed.
class BackupDialog : public FormDialog {
    Q_OBJECT

  public:
    BackupDialog(DatabaseBackups& backups, QWidget* parent);

    void submit();

  private:
    DatabaseBackups& backups_;
    QLineEdit* databases_;
    QLineEdit* admin_password_;
};

// Opens the dialog modally over parent and returns when it is closed.
void backup_dialog(QWidget* parent, DatabaseBackups& backups);
