/*
 * Fixes how a database dump is named and how dumps are listed, pruned and described from their
 * names alone, without a file on disk. A name carries the escaped database name and the time to
 * the second; parsing gives both back or says that the file is no backup. The later tests work on
 * parsed BackupFile values, which the helpers build by composing a name and parsing it again, so
 * they rely on the round trip checked first.
 */
#include <gtest/gtest.h>

#include "database/backup_files.h"
#include "support/qstring_printer.h"

namespace {

// A text that does not fit the pattern gives an invalid QDateTime and no error, so the literals
// must be complete, as in "2026-12-21 20:05:09".
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The dereference relies on backup_file_name composing a name that parses, which the round-trip
// test checks.
BackupFile backup_of(const QString& database, const char* when) {
    return *parse_backup_file_name(backup_file_name(database, at(when)));
}

QStringList names_of(const QList<BackupFile>& backups) {
    QStringList names;
    for (const BackupFile& backup : backups) {
        names << backup.file_name;
    }
    return names;
}

TEST(BackupFileName, PlainNamesAreReadable) {
    EXPECT_EQ(backup_file_name(QStringLiteral("shop_2024"), at("2026-12-21 20:05:09")),
              QStringLiteral("shop_2024-20261221-200509.sql"));
}

// Every database name comes back exactly, and no file name holds a character some system refuses.
TEST(BackupFileName, AnyDatabaseNameRoundTrips) {
    const QDateTime when = at("2026-01-02 03:04:05");
    for (const QString& database :
         {QStringLiteral("shop"), QStringLiteral("my-shop"), QStringLiteral("a@0041"),
          QStringLiteral("../etc"), QStringLiteral("x:y*z?\"<>|\\/"), QStringLiteral("Grüße 2024"),
          QStringLiteral("-20260102-030405"), QStringLiteral("shop`2024"),
          QStringLiteral(".veltrane-save-x")}) {
        const QString name = backup_file_name(database, when);
        // The two hyphens are the ones before the date and before the time. A hyphen of the
        // database's own, as in my-shop, has to be escaped, or the parts could not be told apart.
        EXPECT_EQ(name.count(QLatin1Char('-')), 2) << name.toStdString();
        for (const QChar c : name) {
            EXPECT_TRUE(c.isLetterOrNumber() || c == u'_' || c == u'@' || c == u'-' || c == u'.')
                << name.toStdString();
        }
        const std::optional<BackupFile> parsed = parse_backup_file_name(name);
        ASSERT_TRUE(parsed) << name.toStdString();
        EXPECT_EQ(parsed->database, database);
        EXPECT_EQ(parsed->taken_at, when);
    }
}

// The rows fail for different reasons, among them a month 13 (20261321), an hour 25 (250509), an
// empty database name, a third hyphen, an upper-case ending and @ sequences that backup_file_name
// does not produce.
TEST(BackupFileName, OtherFilesAreNoBackups) {
    const QString good = backup_file_name(QStringLiteral("shop"), at("2026-12-21 20:05:09"));
    for (const QString& name :
         {temporary_backup_name(good), good + QStringLiteral(".tmp"), QStringLiteral("shop.sql"),
          QStringLiteral("shop-20261221.sql"), QStringLiteral("shop-20261321-200509.sql"),
          QStringLiteral("shop-20261221-250509.sql"), QStringLiteral("-20261221-200509.sql"),
          QStringLiteral("sh-op-20261221-200509.sql"), QStringLiteral("a@00-20261221-200509.sql"),
          QStringLiteral("a@0041-20261221-200509.sql"), QStringLiteral("a@00E9-20261221-200509.sql"),
          QStringLiteral("shop-20261221-200509.SQL"), QStringLiteral("notes.txt")}) {
        EXPECT_FALSE(parse_backup_file_name(name)) << name.toStdString();
    }
}

TEST(BackupListing, NewestFirstAndOnlyDumps) {
    const BackupFile old_shop = backup_of(QStringLiteral("shop"), "2026-12-19 08:00:00");
    const BackupFile new_shop = backup_of(QStringLiteral("shop"), "2026-12-21 08:00:00");
    const BackupFile blog = backup_of(QStringLiteral("blog"), "2026-12-21 08:00:00");
    const QStringList names{old_shop.file_name, temporary_backup_name(new_shop.file_name), new_shop.file_name,
                            QStringLiteral("readme.txt"), blog.file_name};
    // blog and new_shop have the same time; the tie is settled by the database name.
    EXPECT_EQ(backups_among(names), (QList<BackupFile>{blog, new_shop, old_shop}));
}

TEST(BackupPruning, EachDatabaseKeepsItsNewest) {
    QList<BackupFile> backups;
    for (const char* when :
         {"2026-12-18 08:00:00", "2026-12-21 08:00:00", "2026-12-19 08:00:00", "2026-12-20 08:00:00"}) {
        backups << backup_of(QStringLiteral("shop"), when);
    }
    // The oldest dump of all, yet it is not pruned: the limit counts within each database.
    backups << backup_of(QStringLiteral("blog"), "2026-01-01 08:00:00");

    // With a limit of 2, shop keeps the 21st and the 20th, and the other two come back newest
    // first. A limit of 0 acts like 1: three of shop's four go and blog's single dump stays.
    EXPECT_EQ(names_of(backups_beyond(backups, 2)),
              (QStringList{QStringLiteral("shop-20261219-080000.sql"),
                           QStringLiteral("shop-20261218-080000.sql")}));
    EXPECT_TRUE(backups_beyond(backups, 4).isEmpty());
    // Nothing is ever pruned down to no dump at all.
    EXPECT_EQ(backups_beyond(backups, 0).size(), 3);
}

TEST(BackupDays, ADumpOfTodayCountsPerDatabase) {
    // The two times lie two seconds apart across midnight, so it is the calendar date that decides
    // and not the age.
    const QList<BackupFile> backups{backup_of(QStringLiteral("shop"), "2026-12-21 00:00:01"),
                                    backup_of(QStringLiteral("blog"), "2026-12-20 23:59:59")};
    const QDate today(2026, 12, 21);
    EXPECT_TRUE(has_backup_on(backups, QStringLiteral("shop"), today));
    EXPECT_FALSE(has_backup_on(backups, QStringLiteral("blog"), today));
    // Names are compared with their case, since Shop and shop can be two databases on a
    // case-sensitive server.
    EXPECT_FALSE(has_backup_on(backups, QStringLiteral("Shop"), today));
}

TEST(BackupLabel, NamesDatabaseAndTime) {
    EXPECT_EQ(backup_label(backup_of(QStringLiteral("shop"), "2026-12-21 20:05:09")),
              QStringLiteral("shop vom 21.12.2026, 20:05:09"));
}

}  // namespace
