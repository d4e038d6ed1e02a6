#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "database/import_file.h"
#include "platform/app_error.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

class ServerSettings;
class UserInterface;

// What the import pass needs from the rest of the manager; the window fills these from its subsystems.
struct ImportOperations {
    // Starts the server when needed, with its own messages; false when it does not run afterwards.
    std::function<bool()> ensure_database_running;
    // The window's admin run, which waits for a server that was just started.
    std::function<OpResult(const QString& sql, const QString& admin_password)> run_admin_sql;
    // At least one worker of the instance at that index is alive.
    std::function<bool(int index)> is_running;
    // Both report their own failures in their own messages.
    std::function<void(int index)> stop_instance;
    std::function<void(int index)> start_instance;
    std::function<void()> refresh_table;
};

// The import files directly in import_dir: names ending in ".txt" in any letter case (folders too, so
// that they get an error file), as full paths sorted by name without regard to letter case.
QStringList collect_import_files(const QString& import_dir);

// The drop folder pass that runs once after the start: every import file asks for a database with an
// account, a web instance, or both. A file that succeeds is deleted, optionally after a JSON result file
// was written; a file that fails stays and gets "{file}.error" with the failure text. Lives on the GUI
// thread and shows no message box of its own.
class ImportFolder {
  public:
    // settings holds the instance list the pass adds to and stores.
    ImportFolder(const AppLayout& layout, ServerSettings& settings, UserInterface& ui,
                 ImportOperations operations);

    void process_import_files();

  private:
    // Throws AppError (or another exception) with the failure text; generated_password receives a password
    // made for the file, so that it can be kept out of that text.
    void import_file(const QString& path, QString& generated_password);
    void import_database(const ImportRequest& request, QString& password, QString& generated_password);
    // The index of the added or replaced instance.
    int import_instance(const ImportRequest& request, Instance& record);
    void write_result(const QString& import_path, const ImportRequest& request, const QString& password,
                      const Instance* instance);

    const AppLayout& layout_;
    ServerSettings& settings_;
    QList<Instance>& instances_;
    UserInterface& ui_;
    ImportOperations ops_;
    bool instances_changed_ = false;
};
