/*
 * Starts dumps and restores for the GUI and turns their outcomes into status lines and error
 * boxes. Both kinds of run take the same path: a check of busy_, begin(), a background call that
 * works on a copied request, then a completion that calls end() and reports. Since they share
 * busy_, a backup and a restore exclude each other. Whatever leaves that path after begin() has to
 * call end() too, or later runs stay refused.
 */
#include "database/database_backups.h"

#include <QDateTime>
#include <QDir>

#include "database/admin_sql.h"
#include "database/backup_job.h"
#include "database/restore_job.h"
#include "platform/app_error.h"
#include "platform/background_task.h"

namespace {

const QString THREAD_NAME = QStringLiteral("VeltraneDbBackup");
const QString BACKUP_FAILED_TITLE = QStringLiteral("Sicherung fehlgeschlagen");
const QString RESTORE_FAILED_TITLE = QStringLiteral("Wiederherstellung fehlgeschlagen");

QString quoted(const QString& database) {
    return QLatin1Char('\'') + database + QLatin1Char('\'');
}

// Expects at least one dump: report_backup handles the empty list before it gets here. One dump is
// named, several are just counted.
QString saved_text(const QList<DatabaseDump>& saved) {
    if (saved.size() == 1) {
        return QStringLiteral("Datenbank %1 im Ordner backups gesichert").arg(quoted(saved.first().database));
    }
    return QStringLiteral("%1 Datenbanken im Ordner backups gesichert").arg(saved.size());
}

// Starts with its own "; " so that callers can put it straight before the closing full stop; with
// nothing pruned it adds nothing to the sentence.
QString pruned_text(const QStringList& pruned) {
    if (pruned.isEmpty()) {
        return {};
    }
    return pruned.size() == 1 ? QStringLiteral("; 1 ältere Sicherung gelöscht")
                              : QStringLiteral("; %1 ältere Sicherungen gelöscht").arg(pruned.size());
}

}  // namespace

// For example " shop, blog,,shop" gives "shop" and "blog", in the order typed; the duplicate check
// respects letter case. Input of blanks and commas alone gives an empty list, which back_up passes
// on as a request for every database.
QStringList chosen_databases(const QString& input) {
    QStringList databases;
    for (const QString& part : input.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !databases.contains(name)) {
            databases << name;
        }
    }
    return databases;
}

// layout, db_settings and ui are held by reference and must outlive this object; tools_ is shared,
// since a running job holds it as well.
DatabaseBackups::DatabaseBackups(const AppLayout& layout, const DbSettings& db_settings, UserInterface& ui,
                                 std::shared_ptr<ToolRunner> tools)
    : layout_(layout), db_settings_(db_settings), ui_(ui), tools_(std::move(tools)) {}

bool DatabaseBackups::refused_while_busy() {
    if (busy_) {
        ui_.set_status(
            QStringLiteral("Es läuft bereits eine Sicherung oder Wiederherstellung; bitte warten."));
    }
    return busy_;
}

// The flag is set before the signal, so a slot that asks busy() already gets the new state; end()
// keeps the same order.
void DatabaseBackups::begin(const QString& status) {
    busy_ = true;
    ui_.set_status(status);
    emit busy_changed(true);
}

void DatabaseBackups::end() {
    busy_ = false;
    emit busy_changed(false);
}

// daily stays false here, so every named database is dumped even if it has a dump of today, and
// nothing is pruned. The time is taken once and serves the whole run.
void DatabaseBackups::back_up(const QStringList& databases, const QString& admin_password) {
    start_backup({layout_, db_settings_, admin_password, databases, QDateTime::currentDateTime()});
}

void DatabaseBackups::back_up_daily() {
    if (!db_settings_.backup_daily) {
        return;
    }
    // The two empty members are the password and the database list: log in without a password,
    // consider every user database.
    BackupRequest request{layout_, db_settings_, {}, {}, QDateTime::currentDateTime()};
    request.daily = true;
    request.keep = db_settings_.backup_keep;
    start_backup(request);
}

void DatabaseBackups::start_backup(const BackupRequest& request) {
    if (refused_while_busy()) {
        return;
    }
    const bool daily = request.daily;
    begin(daily ? QStringLiteral("Tägliche Sicherung der Datenbanken läuft …")
                : QStringLiteral("Sicherung der Datenbanken läuft …"));
    try {
        // The worker captures copies of the request and of the shared pointer and never touches
        // this object, so later changes to the settings do not reach a run under way. The
        // completion does use this, which is why it is tied to context_.
        run_in_background(
            THREAD_NAME, &context_, [request, tools = tools_] { return run_backup(request, *tools); },
            [this, daily](const BackupOutcome& outcome) {
                // Listeners of busy_changed hear that the run is over before an error box can come
                // up.
                end();
                report_backup(outcome, daily);
            });
    } catch (const AppError& error) {
        // Without this call busy_ would stay true after a failed start.
        end();
        ui_.set_status(QStringLiteral("Sicherung fehlgeschlagen."));
        ui_.show_error(BACKUP_FAILED_TITLE, error.message());
    }
}

// The cases go from worst to best: the run could not begin, some dumps failed, there was nothing
// to dump, all dumps succeeded. Each one returns, so exactly one status line is set.
void DatabaseBackups::report_backup(const BackupOutcome& outcome, bool daily) {
    const QString which = daily ? QStringLiteral("Tägliche Sicherung") : QStringLiteral("Sicherung");
    if (!outcome.error.isEmpty()) {
        // Expected when root has a password, since the daily run sends none. It gets just a status
        // line, so that the start is not interrupted by a box each time.
        if (daily && is_access_denied(outcome.error)) {
            ui_.set_status(
                QStringLiteral("Tägliche Sicherung nicht möglich: root hat ein Passwort. Bitte "
                               "\u201ESicherung\u201C von Hand ausführen."));
            return;
        }
        ui_.set_status(which + QStringLiteral(" fehlgeschlagen."));
        ui_.show_error(BACKUP_FAILED_TITLE,
                       QStringLiteral("Die Sicherung konnte nicht beginnen:\n%1").arg(outcome.error));
        return;
    }
    QList<DatabaseDump> saved;
    QStringList failures;
    for (const DatabaseDump& dump : outcome.dumps) {
        if (dump.ok()) {
            saved << dump;
        } else {
            failures << QStringLiteral("Die Datenbank %1 konnte nicht gesichert werden:\n%2")
                            .arg(quoted(dump.database), dump.error);
        }
    }
    if (!failures.isEmpty()) {
        // With three dumps tried, one failed and two old ones pruned, this reads "Sicherung mit
        // Fehlern beendet: 2 von 3 Datenbanken gesichert; 2 ältere Sicherungen gelöscht." for a
        // run that prunes, with the daily wording in front. The total counts the dumps tried, not
        // the databases a daily run skipped.
        ui_.set_status(QStringLiteral("%1 mit Fehlern beendet: %2 von %3 Datenbanken gesichert%4.")
                           .arg(which)
                           .arg(saved.size())
                           .arg(outcome.dumps.size())
                           .arg(pruned_text(outcome.pruned)));
        ui_.show_error(BACKUP_FAILED_TITLE, failures.join(QStringLiteral("\n\n")));
        return;
    }
    // No failures and nothing saved means that no dump was tried at all.
    if (saved.isEmpty()) {
        ui_.set_status(
            daily ? QStringLiteral("Tägliche Sicherung: alle Datenbanken sind heute schon gesichert%1.")
                        .arg(pruned_text(outcome.pruned))
                  : QStringLiteral("Sicherung: Es gibt keine Datenbank zu sichern."));
        return;
    }
    // One arg call with all three texts replaces the markers in a single pass, so a database name
    // containing "%3" stays as it is. Chained calls would search the inserted name again.
    ui_.set_status(
        QStringLiteral("%1 fertig: %2%3.").arg(which, saved_text(saved), pruned_text(outcome.pruned)));
}

QList<BackupFile> DatabaseBackups::backups() const {
    return backups_in_folder(layout_.BACKUP_DIR);
}

bool DatabaseBackups::restore(const BackupFile& backup, const QString& database,
                              const QString& admin_password) {
    if (refused_while_busy()) {
        return false;
    }
    const QString label = backup_label(backup);
    if (!ui_.ask_yes_no(
            QStringLiteral("Wiederherstellen"),
            QStringLiteral("Wiederherstellen der Sicherung \u201E%1\u201C in die Datenbank %2?\n\n"
                           "Gibt es die Datenbank schon, wird sie zuerst gesichert und dann "
                           "durch den Stand der Sicherung ersetzt.")
                .arg(label, quoted(database)))) {
        return false;
    }
    // Built after the user agreed, so the time is that of the confirmation and not of the
    // question.
    RestoreRequest request{layout_,        db_settings_,
                           admin_password, QDir(layout_.BACKUP_DIR).filePath(backup.file_name),
                           database,       QDateTime::currentDateTime()};
    begin(QStringLiteral("Wiederherstellung der Datenbank %1 läuft …").arg(quoted(database)));
    try {
        run_in_background(
            THREAD_NAME, &context_, [request, tools = tools_] { return run_restore(request, *tools); },
            [this, label, database](const RestoreOutcome& outcome) {
                end();
                report_restore(outcome, label, database);
            });
    } catch (const AppError& error) {
        end();
        ui_.set_status(QStringLiteral("Wiederherstellung fehlgeschlagen."));
        ui_.show_error(RESTORE_FAILED_TITLE, error.message());
    }
    // Also reached when the start threw; that failure has been shown above, and false is kept for
    // a refusal or a no.
    return true;
}

// safety_dump has three states: absent when no dump was made beforehand, ok, or failed. A failed
// one is checked before outcome.error, because the restore then stopped before it changed the
// database and needs its own message.
void DatabaseBackups::report_restore(const RestoreOutcome& outcome, const QString& label,
                                     const QString& database) {
    // Begins with a blank because it follows a finished sentence. It is used after success and
    // after failure alike, so the user learns where the previous state lies in both cases.
    const QString kept_as = outcome.safety_dump && outcome.safety_dump->ok()
                                ? QStringLiteral(" Der vorherige Stand liegt in %1.")
                                      .arg(QDir::toNativeSeparators(outcome.safety_dump->path))
                                : QString();
    if (outcome.safety_dump && !outcome.safety_dump->ok()) {
        ui_.set_status(
            QStringLiteral("Wiederherstellung abgebrochen: %1 ist unverändert.").arg(quoted(database)));
        ui_.show_error(
            RESTORE_FAILED_TITLE,
            QStringLiteral("Die Datenbank %1 konnte vorher nicht gesichert werden; sie wurde nicht "
                           "verändert:\n%2")
                .arg(quoted(database), outcome.safety_dump->error));
        return;
    }
    if (!outcome.error.isEmpty()) {
        ui_.set_status(QStringLiteral("Wiederherstellung fehlgeschlagen."));
        ui_.show_error(
            RESTORE_FAILED_TITLE,
            QStringLiteral("Die Sicherung \u201E%1\u201C konnte nicht in die Datenbank %2 eingespielt "
                           "werden:\n%3%4")
                .arg(label, quoted(database), outcome.error, kept_as));
        return;
    }
    ui_.set_status(QStringLiteral("Wiederherstellung fertig: Die Datenbank %1 hat den Stand der Sicherung "
                                  "\u201E%2\u201C.%3")
                       .arg(quoted(database), label, kept_as));
}
