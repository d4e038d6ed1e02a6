#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "database/backup_files.h"
#include "platform/tool_runner.h"
#include "platform/user_interface.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

struct BackupOutcome;
struct BackupRequest;
struct RestoreOutcome;

// The names a "Sicherung" of some databases was given, separated by commas: trimmed, each once, none empty.
QStringList chosen_databases(const QString& input);

// The dumps of the database panel: "Sicherung", "Wiederherstellen" and the daily dump at the start. Lives
// on the GUI thread and owns whether a run is under way; each run works on a snapshot on the
// VeltraneDbBackup thread and reports through the status line, failures also in a box. One run at a time.
class DatabaseBackups : public QObject {
    Q_OBJECT

  public:
    DatabaseBackups(const AppLayout& layout, const DbSettings& db_settings, UserInterface& ui,
                    std::shared_ptr<ToolRunner> tools);

    bool busy() const { return busy_; }

    // Dumps the named databases, or every one of the applications when none is named; returns at once.
    void back_up(const QStringList& databases, const QString& admin_password);
    // The start's: when the daily dump is switched on, every database without a dump of today is dumped
    // and each keeps its newest backup_keep dumps. It knows no root password, so a root with one makes it
    // say so in the status line and do nothing.
    void back_up_daily();

    // The dumps there are, newest first.
    QList<BackupFile> backups() const;
    // Asks first; then, in the background, dumps the target database if it exists and restores backup into
    // it. Whether the restore was begun (false when the user said no or a run is under way).
    bool restore(const BackupFile& backup, const QString& database, const QString& admin_password);

  signals:
    void busy_changed(bool busy);

  private:
    // true, with a note in the status line, while another run is under way.
    bool refused_while_busy();
    void begin(const QString& status);
    void end();
    void start_backup(const BackupRequest& request);
    void report_backup(const BackupOutcome& outcome, bool daily);
    void report_restore(const RestoreOutcome& outcome, const QString& label, const QString& database);

    const AppLayout& layout_;
    const DbSettings& db_settings_;
    UserInterface& ui_;
    std::shared_ptr<ToolRunner> tools_;
    bool busy_ = false;
    // Results posted here die with this object.
    QObject context_;
};
