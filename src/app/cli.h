#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

#include "database/create_db_user.h"
#include "database/create_db_user_options.h"
#include "settings/app_layout.h"

struct CliResult {
    bool handled = false;  // the run is over: no window is to be built, end the process with exit_code
    int exit_code = 0;
    bool start_in_tray = false;  // always false when handled
};

// Runs the create-db-user work with the streams of the command line; the default is the real subcommand,
// tests pass a recorder.
using CreateDbUserRunner =
    std::function<int(const AppLayout&, const CreateDbUserOptions&, QTextStream& out, QTextStream& err)>;

// Parses the arguments (without the program name) and runs the subcommand when one is given.
//   - help (-h/--help, before or after the subcommand): help text to out; handled, exit code 0;
//   - usage error: the usage line and one line naming the error to err; handled, exit code 2, so the
//     caller ends the process before any window or settings work;
//   - create-db-user: handled, the runner's exit code; the runner writes to out and err; a --tray before
//     it has no effect;
//   - otherwise: not handled, exit code 0, start_in_tray from --tray.
// Qt's own options before the subcommand (-platform, -style, -reverse, ... with one dash or two, and
// their values) are left to QApplication. Nothing else is written to out or err. A long option may be
// shortened to any prefix naming only one option of its parser (an exact name always wins); a value comes
// from the next argument or after "=" in the same argument. A next argument that is exactly an option's name
// ("--create-database", "-h") is a usage error, not a value; other values beginning with "-" are taken as
// they are. program_name may be a path; its file name is shown.
CliResult handle_cli(const AppLayout& layout, const QString& program_name, const QStringList& arguments,
                     QTextStream& out, QTextStream& err,
                     const CreateDbUserRunner& run_subcommand = run_create_db_user);
