#pragma once

#include "import/import_bindings.h"
#include "import/import_folder.h"

// The import drop folder as the application core composes it: the pass over the core's instance list,
// with the core's database server and instance control behind the import's interfaces. Owned by the core
// after the subsystems it drives, which outlive it.
struct ImportSubsystem {
    ImportSubsystem(const AppLayout& layout, InstanceList& list, const DbSettings& db_settings,
                    UserInterface& ui, MariaDbServer& server, InstanceControl& control, InstanceTable& table)
        : database(server),
          instances(control, table),
          folder(layout, list, db_settings, ui, database, instances) {}

    ServerImportDatabase database;
    ControlImportInstances instances;
    ImportFolder folder;
};
