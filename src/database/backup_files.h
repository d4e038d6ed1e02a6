#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The names of the dumps in backups/: "<database>-YYYYMMDD-HHMMSS.sql", one file per database and run, in
// local time. A database name may hold any character, and the file must be valid on every system, so
// everything but ASCII letters, digits and "_" is written as "@" and four hex digits of its UTF-16 unit;
// the name then has no "-" of its own, and the parts are told apart without guessing.

struct BackupFile {
    QString file_name;
    QString database;
    QDateTime taken_at;

    bool operator==(const BackupFile&) const = default;
};

// The file name of a dump of database taken at taken_at (seconds only).
QString backup_file_name(const QString& database, const QDateTime& taken_at);

// A dump's name read back; nothing for any other name, also for the temporary names of dumps under way.
std::optional<BackupFile> parse_backup_file_name(const QString& file_name);

// The dumps among the file names of the folder, newest first (by time, then by database).
QList<BackupFile> backups_among(const QStringList& file_names);

// The dumps to delete so that each database keeps its newest keep ones (keep below 1 counts as 1).
QList<BackupFile> backups_beyond(const QList<BackupFile>& backups, int keep);

// Whether database has a dump taken on day.
bool has_backup_on(const QList<BackupFile>& backups, const QString& database, const QDate& day);

// The name a dump is written under until mariadb-dump has ended successfully: it begins with
// INTERRUPTED_SAVE_PREFIX, so it never reads as a dump and the next run (or the window's start) removes a
// killed run's leftover.
QString temporary_backup_name(const QString& file_name);

// The texts that name a dump to the user: "shop vom 21.12.2026, 20:15:03".
QString backup_label(const BackupFile& backup);
