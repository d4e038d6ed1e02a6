#pragma once

#include <QString>

#include "import/import_folder.h"

// The window's texts for a pass over the drop folder.

// One line: when it ran and how it ended, e.g. "Letzter Import 14:32: 2 importiert, 1 mit Fehler".
QString import_pass_summary(const ImportPassReport& report);

// Every file of the pass on a line of its own with its outcome and failure text; a pass without files
// names the folder it looked in and the names it takes.
QString import_pass_details(const ImportPassReport& report, const QString& import_dir);
