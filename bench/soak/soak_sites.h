#pragma once

#include <QList>
#include <QString>

#include "load_clients.h"
#include "settings/settings_records.h"

struct AppLayout;

// The instances of the soak and what their pages say: a page of plain PHP, one that asks MariaDB, one
// that works a little and one that the drop folder imports again and again, each on a port of its own;
// MariaDB and phpMyAdmin on ports of their own, all started automatically.
struct SoakSites {
    QList<Instance> instances;
    DbSettings db;
    // The instance the chaos edits, the one it imports again, and the one whose page uses MariaDB.
    int edited = 0;
    int imported = 3;
    int database_user = 1;

    // The import file that makes the instance at imported again, with its current values.
    QString import_file_text() const;
    // The load targets: every instance's page, then phpMyAdmin's start page.
    QList<LoadTarget> load_targets() const;
};

// Writes the web roots and server.ini, and drops the import file that creates the database and the
// account the database page uses, which the start-up's import pass takes.
SoakSites lay_out_sites(const AppLayout& layout);
