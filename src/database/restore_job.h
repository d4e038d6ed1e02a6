#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "database/backup_job.h"

// A restore of one dump: a snapshot taken on the GUI thread, run on a background thread.
struct RestoreRequest {
    AppLayout layout;
    DbSettings db_settings;
    QString admin_password;
    // The dump's full path.
    QString dump_path;
    // The database it goes into: the one it was taken of or a new name.
    QString database;
    // The time of the dump taken before a restore over an existing database.
    QDateTime taken_at;
};

struct RestoreOutcome {
    // Set when the database existed: the dump of it taken first (also when that failed, in which case
    // nothing was changed).
    std::optional<DatabaseDump> safety_dump;
    QString error;

    bool ok() const { return error.isEmpty() && (!safety_dump || safety_dump->ok()); }
};

// The statements that make database empty before the dump goes in: an existing one is dropped and made
// anew, so tables, routines and events that the dump does not hold are gone as well.
QString restore_target_batch(const QString& database, bool exists);

// One row of one column, above 0 when database exists.
QString database_exists_query(const QString& database);

// When the database exists, a dump of it first; only when that succeeded, the database made empty and
// the dump fed to MariaDB's client as its standard input, with the database as the client's default.
RestoreOutcome run_restore(const RestoreRequest& request, ToolRunner& runner);
