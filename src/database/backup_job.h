#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "database/backup_files.h"
#include "platform/app_error.h"
#include "platform/tool_runner.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

// The dumps of "Sicherung", the daily run and the dump before a restore. Everything here blocks and runs
// on a background thread with a snapshot; one run at a time per backup folder, since a run removes the
// leftovers of killed ones.

// How long one mariadb-dump may take: only a client that hangs is ended; large databases take long.
inline constexpr int DUMP_TIME_LIMIT_MS = 4 * 60 * 60 * 1000;

// The databases of the server that a "Sicherung" of everything dumps: all but the server's own schemas,
// whose accounts and statistics belong to the server, not to an application.
OpResult list_user_databases(const AppLayout& layout, const DbSettings& db_settings,
                             const QString& admin_password, QStringList& databases, ToolRunner& runner);

// One database dumped into BACKUP_DIR under backup_file_name for taken_at (a later second when that name
// is taken). The dump goes to its temporary name, readable by the owner alone, and is renamed only after
// mariadb-dump ended with exit code 0; otherwise the temporary file is removed and error holds
// mariadb-dump's own message.
struct DatabaseDump {
    QString database;
    QString path;
    QString error;

    bool ok() const { return error.isEmpty(); }
};
DatabaseDump dump_database(const AppLayout& layout, const DbSettings& db_settings,
                           const QString& admin_password, const QString& database, const QDateTime& taken_at,
                           ToolRunner& runner);

// A snapshot for a whole run.
struct BackupRequest {
    AppLayout layout;
    DbSettings db_settings;
    QString admin_password;
    // The databases to dump; empty for every one list_user_databases names.
    QStringList databases;
    QDateTime taken_at;
    // The daily run: only databases without a dump of taken_at's day are dumped, and afterwards each
    // database keeps its newest keep dumps.
    bool daily = false;
    int keep = 7;
};

struct BackupOutcome {
    // The run could not begin (folder, listing); no dump was tried.
    QString error;
    QList<DatabaseDump> dumps;
    QStringList pruned;

    QStringList failed_databases() const;
};

// Removes the leftovers of killed runs, then dumps the databases one after the other (a failed one does
// not stop the others) and, for the daily run, prunes.
BackupOutcome run_backup(const BackupRequest& request, ToolRunner& runner);

// The dumps in folder, newest first (see backups_among).
QList<BackupFile> backups_in_folder(const QString& folder);
