#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "import/import_file.h"
#include "import/import_targets.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

class InstanceList;
class UserInterface;

// The import files directly in import_dir: names ending in ".txt" in any letter case (folders too, so
// that they get an error file), as full paths sorted by name without regard to letter case.
QStringList collect_import_files(const QString& import_dir);

// How one file of a pass ended: imported (and deleted), or kept with its failure text in "{file}.error".
struct ImportFileOutcome {
    QString file_name;
    QString error;  // empty when imported

    bool imported() const { return error.isEmpty(); }
};

// What one pass over the drop folder found and did.
struct ImportPassReport {
    QDateTime finished;
    // The folder held import files, but MariaDB did not run: none of them was read.
    bool skipped_without_database = false;
    QList<ImportFileOutcome> files;  // in the order of the pass
};

// The drop folder pass that runs once after the start: every import file asks for a database with an
// account, a web instance, or both. A file that succeeds is deleted, optionally after a JSON result file
// was written; a file that fails stays and gets "{file}.error" with the failure text. Lives on the GUI
// thread and shows no message box of its own.
class ImportFolder {
  public:
    // list is the instance list the pass adds to and stores; db_settings name the server in result files.
    ImportFolder(const AppLayout& layout, InstanceList& list, const DbSettings& db_settings,
                 UserInterface& ui, ImportDatabase& database, ImportInstanceControl& instances);

    // One pass; it also runs from the window's "Importieren". The report is kept as the last pass and
    // handed to the listener.
    const ImportPassReport& process_import_files();
    const std::optional<ImportPassReport>& last_pass() const { return last_pass_; }
    void on_pass_done(std::function<void(const ImportPassReport&)> listener) {
        listener_ = std::move(listener);
    }

  private:
    void run_pass(ImportPassReport& report);
    // Throws AppError (or another exception) with the failure text; generated_password receives a password
    // made for the file, so that it can be kept out of that text.
    void import_file(const QString& path, QString& generated_password);
    void import_database(const ImportRequest& request, QString& password, QString& generated_password);
    // The index of the added or replaced instance.
    int import_instance(const ImportRequest& request, Instance& record);
    void write_result(const QString& import_path, const ImportRequest& request, const QString& password,
                      const Instance* instance);

    const AppLayout& layout_;
    InstanceList& list_;
    const DbSettings& db_settings_;
    UserInterface& ui_;
    ImportDatabase& database_;
    ImportInstanceControl& instances_;
    bool instances_changed_ = false;
    std::optional<ImportPassReport> last_pass_;
    std::function<void(const ImportPassReport&)> listener_;
};
