#pragma once

#include <QList>

#include "database/backup_files.h"
#include "platform/ui/form_dialog.h"

class DatabaseBackups;
class QCheckBox;
class QLineEdit;
class QListWidget;

// "Wiederherstellen": one dump of backups/, into the database it was taken of or into a new one, with
// root's password; the restore runs in the background once the question was answered.
class RestoreDialog : public FormDialog {
    Q_OBJECT

  public:
    RestoreDialog(DatabaseBackups& backups, QWidget* parent);

    void submit();

  private:
    DatabaseBackups& backups_;
    QList<BackupFile> listed_;
    QListWidget* list_;
    QCheckBox* into_new_;
    QLineEdit* new_database_;
    QLineEdit* admin_password_;
};

// Opens the dialog modally over parent and returns when it is closed.
void restore_dialog(QWidget* parent, DatabaseBackups& backups);
