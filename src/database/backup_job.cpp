/*
 * Dumps databases into the backup folder with mariadb-dump and, on daily runs, deletes the dumps
 * beyond the number to keep. run_backup prepares the folder, takes the requested databases or asks
 * the server for them, and calls dump_database for one after another before it prunes. A dump
 * grows under a temporary name and gets its final one only after the program has succeeded and the
 * data is synced. A failed dump is recorded in its own entry and does not stop the rest.
 */
#include "database/backup_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "database/admin_sql.h"
#include "platform/atomic_text_file.h"
#include "platform/atomic_text_file_platform.h"
#include "platform/secret_file.h"

namespace {

const QString DATABASE_COLUMN = QStringLiteral("database_name");

// The folder readable by the owner alone on Unix, as the dumps in it; on Windows each dump carries its own
// access list.
std::optional<QString> make_backup_folder(const QString& folder) {
    // mkpath also succeeds for a folder that is already there, so the permissions below are set
    // again on each run.
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.")
            .arg(QDir::toNativeSeparators(folder));
    }
#ifndef Q_OS_WIN
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
    return std::nullopt;
}

// A name of the folder that no dump holds yet: two runs within one second get successive seconds.
QString free_backup_path(const QString& folder, const QString& database, const QDateTime& taken_at) {
    QDateTime when = taken_at;
    QString path = QDir(folder).filePath(backup_file_name(database, when));
    // If shop already has a dump stamped 20:15:03, the new one is stamped 20:15:04, and so on
    // until a name is free. An earlier dump is never overwritten.
    while (QFileInfo::exists(path)) {
        when = when.addSecs(1);
        path = QDir(folder).filePath(backup_file_name(database, when));
    }
    return path;
}

// The empty temporary file, owner-only before mariadb-dump writes a byte into it (the program truncates
// it and keeps its permissions and access list).
std::optional<QString> create_owner_only_file(const QString& path) {
    QFile file(path);
    // NewOnly makes the call fail when the name is taken, so a file with someone else's
    // permissions is not reused.
    if (!open_new_file(file, QIODevice::WriteOnly | QIODevice::NewOnly, true)) {
        return file.errorString();
    }
    if (!restrict_file_to_owner(file)) {
        // Read before close and remove, whose own system calls could replace the last error.
        const QString reason = last_system_reason();
        file.close();
        file.remove();
        return reason;
    }
    return std::nullopt;
}

std::optional<QString> sync_to_disk(const QString& path) {
    QFile file(path);
    // ReadWrite opens the finished dump without emptying it; WriteOnly alone would truncate it.
    if (!file.open(QIODevice::ReadWrite) || !sync_file_to_disk(file)) {
        return file.errorString();
    }
    return std::nullopt;
}

QString dump_failure(const ToolRun& run, const ToolResult& result) {
    if (!result.started || result.timed_out) {
        return describe_run_failure(run, result);
    }
    // Without this case, a run that was cut off and left no text would be reported as an unknown
    // MariaDB error.
    if (result.exit_code < 0 && result.standard_error.trimmed().isEmpty()) {
        return QStringLiteral("mariadb-dump wurde beendet, bevor die Sicherung vollständig war.");
    }
    return mariadb_failure_text(result);
}

}  // namespace

OpResult list_user_databases(const AppLayout& layout, const DbSettings& db_settings,
                             const QString& admin_password, QStringList& databases, ToolRunner& runner) {
    // The server's own schemas are left out. The alias gives the column a fixed heading, by which
    // batch_column finds the rows.
    const QString query =
        QStringLiteral(
            "SELECT SCHEMA_NAME AS %1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME NOT IN "
            "('mysql', 'information_schema', 'performance_schema', 'sys') ORDER BY SCHEMA_NAME;")
            .arg(DATABASE_COLUMN);
    const OpResult result = run_admin_client(layout, admin_sql_batch({query}), db_settings, admin_password,
                                             MissingClientText::TwoLines, runner);
    // On failure the caller's list stays as it was.
    if (result.ok) {
        databases = batch_column(result.message, DATABASE_COLUMN);
    }
    return result;
}

DatabaseDump dump_database(const AppLayout& layout, const DbSettings& db_settings,
                           const QString& admin_password, const QString& database, const QDateTime& taken_at,
                           ToolRunner& runner) {
    DatabaseDump dump{database, {}, {}};
    if (!QFileInfo(layout.MARIADB_DUMP_EXE).isFile()) {
        dump.error =
            QStringLiteral("mariadb-dump fehlt:\n%1").arg(QDir::toNativeSeparators(layout.MARIADB_DUMP_EXE));
        return dump;
    }
    // Done here as well as in run_backup, so a single dump can be taken without a whole run.
    if (const std::optional<QString> failure = make_backup_folder(layout.BACKUP_DIR)) {
        dump.error = *failure;
        return dump;
    }
    const QString path = free_backup_path(layout.BACKUP_DIR, database, taken_at);
    // Built from the name that was found free, so the temporary file carries the same, possibly
    // shifted, second as the final one.
    const QString temporary =
        QDir(layout.BACKUP_DIR).filePath(temporary_backup_name(QFileInfo(path).fileName()));
    if (const std::optional<QString> failure = create_owner_only_file(temporary)) {
        dump.error = QStringLiteral("Die Datei %1 konnte nicht angelegt werden: %2")
                         .arg(QDir::toNativeSeparators(temporary), *failure);
        return dump;
    }

    ToolRun run;
    run.program = layout.MARIADB_DUMP_EXE;
    run.working_dir = layout.MARIADB_BIN_DIR;
    run.timeout_ms = DUMP_TIME_LIMIT_MS;
    run.ends_with_caller = true;
    // One transaction gives a consistent InnoDB state without locking the applications out meanwhile. The
    // name comes after "--", so a database whose name begins with "-" is not read as an option.
    run.arguments << QStringLiteral("--default-character-set=utf8mb4")
                  << QStringLiteral("--single-transaction") << QStringLiteral("--routines")
                  << QStringLiteral("--events") << QStringLiteral("--triggers")
                  << QStringLiteral("--result-file=") + QDir::toNativeSeparators(temporary)
                  << QStringLiteral("--") << database;
    try {
        // Lives to the end of the try block and so past the run, during which the program reads
        // the password from it. The login goes in front of the arguments above, which leaves the
        // database name last, after "--".
        const std::unique_ptr<SecretFile> option_file = add_admin_login(run, db_settings, admin_password);
        const ToolResult result = runner.run(run);
        if (!result.started || result.timed_out || result.exit_code != 0) {
            dump.error = dump_failure(run, result);
        }
    } catch (const AppError& error) {
        dump.error = error.message();
    }
    if (dump.ok()) {
        // The sync has to come before the renaming. The other way round, a power failure could
        // leave a file with a finished dump's name but without all of its data.
        if (const std::optional<QString> failure = sync_to_disk(temporary)) {
            dump.error = QStringLiteral("Die Sicherung konnte nicht gespeichert werden: %1").arg(*failure);
        } else if (!replace_file(temporary, path)) {
            dump.error =
                QStringLiteral("Die Sicherung konnte nicht gespeichert werden: %1").arg(last_system_reason());
        }
    }
    // Failures of the program, the login, the sync and the renaming all meet here, so none of them
    // leaves a partial file behind.
    if (!dump.ok()) {
        QFile::remove(temporary);
        return dump;
    }
    dump.path = path;
    return dump;
}

QStringList BackupOutcome::failed_databases() const {
    QStringList failed;
    for (const DatabaseDump& dump : dumps) {
        if (!dump.ok()) {
            failed << dump.database;
        }
    }
    return failed;
}

QList<BackupFile> backups_in_folder(const QString& folder) {
    return backups_among(QDir(folder).entryList(QDir::Files | QDir::Hidden));
}

BackupOutcome run_backup(const BackupRequest& request, ToolRunner& runner) {
    BackupOutcome outcome;
    const QString folder = request.layout.BACKUP_DIR;
    if (const std::optional<QString> failure = make_backup_folder(folder)) {
        outcome.error = *failure;
        return outcome;
    }
    // Must run before the first dump, because it would also remove the temporary file of a dump
    // under way.
    remove_interrupted_saves(folder);

    QStringList databases = request.databases;
    // The server is asked only when no databases were named. If it has none to offer, the run ends
    // without dumps and without an error.
    if (databases.isEmpty()) {
        const OpResult listed = list_user_databases(request.layout, request.db_settings,
                                                    request.admin_password, databases, runner);
        if (!listed.ok) {
            outcome.error = listed.message;
            return outcome;
        }
    }
    const QList<BackupFile> existing = backups_in_folder(folder);
    for (const QString& database : databases) {
        // A dump of shop from 08:00 makes a daily run at 18:00 pass over shop. Any dump of that
        // day counts, since the name does not tell which kind of run made it. Skipped databases
        // get no entry in the outcome.
        if (request.daily && has_backup_on(existing, database, request.taken_at.date())) {
            continue;
        }
        outcome.dumps << dump_database(request.layout, request.db_settings, request.admin_password, database,
                                       request.taken_at, runner);
    }
    if (request.daily) {
        // The folder is read again so that the new dumps count. With keep 7 and seven older dumps
        // of shop, a new one makes eight and the oldest goes; a failed dump adds no file and so
        // pushes none out.
        for (const BackupFile& old : backups_beyond(backups_in_folder(folder), request.keep)) {
            // Only files that were really deleted are reported. One that cannot be removed stays
            // in the folder and is found again by the next daily run.
            if (QFile::remove(QDir(folder).filePath(old.file_name))) {
                outcome.pruned << old.file_name;
            }
        }
    }
    return outcome;
}
