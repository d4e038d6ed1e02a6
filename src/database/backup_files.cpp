/*
 * Turns a database name and a time into a dump's file name and back, and works out from such names
 * which dumps to list or delete. Reading a name reverses the encoding and refuses whatever the
 * encoder would not write, so other files in the folder drop out of the lists. Everything here
 * works on names alone and leaves the disk untouched.
 */
#include "database/backup_files.h"

#include <QMap>
#include <QRegularExpression>
#include <algorithm>

#include "platform/atomic_text_file.h"

namespace {

const QString STAMP_FORMAT = QStringLiteral("yyyyMMdd-HHmmss");
const QString SUFFIX = QStringLiteral(".sql");

bool kept_as_is(QChar c) {
    // Spelled out as ASCII ranges because QChar's own letter test also accepts letters such as
    // umlauts.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

QString encoded_database(const QString& database) {
    QString encoded;
    for (const QChar c : database) {
        if (kept_as_is(c)) {
            encoded += c;
        } else {
            // The database my-db becomes my@002ddb. A character beyond the 16-bit range is two
            // UTF-16 units and so gives two such groups.
            encoded += QStringLiteral("@%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return encoded;
}

std::optional<QString> decoded_database(const QString& encoded) {
    QString database;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (kept_as_is(encoded[i])) {
            database += encoded[i];
            continue;
        }
        // The @ and its four digits take five characters, so a group cut off at the end is refused
        // before mid would return a shorter text.
        if (encoded[i] != u'@' || i + 5 > encoded.size()) {
            return std::nullopt;
        }
        bool ok = false;
        const QString hex = encoded.mid(i + 1, 4);
        const ushort unit = hex.toUShort(&ok, 16);
        // Only the form the encoder writes: lower-case hex, and no character it would have kept.
        if (!ok || hex != hex.toLower() || kept_as_is(QChar(unit))) {
            return std::nullopt;
        }
        database += QChar(unit);
        i += 4;
    }
    return database;
}

bool newer_first(const BackupFile& a, const BackupFile& b) {
    if (a.taken_at != b.taken_at) {
        return a.taken_at > b.taken_at;
    }
    // Dumps of one run share their time; the name gives them a fixed order.
    return a.database < b.database;
}

}  // namespace

QString backup_file_name(const QString& database, const QDateTime& taken_at) {
    return encoded_database(database) + QLatin1Char('-') + taken_at.toString(STAMP_FORMAT) + SUFFIX;
}

std::optional<BackupFile> parse_backup_file_name(const QString& file_name) {
    // The first group admits no hyphen, so the first hyphen in the name ends the database part.
    static const QRegularExpression pattern(QStringLiteral("^([A-Za-z0-9_@]+)-([0-9]{8}-[0-9]{6})\\.sql$"));
    const QRegularExpressionMatch match = pattern.match(file_name);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const std::optional<QString> database = decoded_database(match.captured(1));
    const QDateTime taken_at = QDateTime::fromString(match.captured(2), STAMP_FORMAT);
    // The pattern checks digits only. A stamp with month 13 matches it and is refused here as an
    // invalid time.
    if (!database || database->isEmpty() || !taken_at.isValid()) {
        return std::nullopt;
    }
    return BackupFile{file_name, *database, taken_at};
}

QList<BackupFile> backups_among(const QStringList& file_names) {
    QList<BackupFile> backups;
    for (const QString& name : file_names) {
        if (std::optional<BackupFile> backup = parse_backup_file_name(name)) {
            backups.append(*backup);
        }
    }
    std::sort(backups.begin(), backups.end(), newer_first);
    return backups;
}

QList<BackupFile> backups_beyond(const QList<BackupFile>& backups, int keep) {
    QList<BackupFile> newest_first = backups;
    std::sort(newest_first.begin(), newest_first.end(), newer_first);
    QList<BackupFile> beyond;
    QMap<QString, int> kept;
    for (const BackupFile& backup : newest_first) {
        // The counter starts at 0 for a database seen for the first time. With keep 2 and three
        // dumps of shop, the newest two count 1 and 2, and the third reaches 3 and is returned.
        if (++kept[backup.database] > std::max(keep, 1)) {
            beyond.append(backup);
        }
    }
    return beyond;
}

bool has_backup_on(const QList<BackupFile>& backups, const QString& database, const QDate& day) {
    return std::any_of(backups.begin(), backups.end(), [&](const BackupFile& backup) {
        return backup.database == database && backup.taken_at.date() == day;
    });
}

QString temporary_backup_name(const QString& file_name) {
    return INTERRUPTED_SAVE_PREFIX + file_name;
}

QString backup_label(const BackupFile& backup) {
    return QStringLiteral("%1 vom %2")
        .arg(backup.database, backup.taken_at.toString(QStringLiteral("dd.MM.yyyy, HH:mm:ss")));
}
