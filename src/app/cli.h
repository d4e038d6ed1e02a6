#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include "settings/app_layout.h"

struct CliResult {
    bool handled = false;   // a subcommand ran; no window is to be built
    int exit_code = 0;
    bool start_in_tray = false;
};

// Parses the arguments (without the program name) and runs the subcommand when one is given. Help goes
// to out, usage errors to err. program_name is shown in the usage line.
CliResult handle_cli(const AppLayout& layout, const QString& program_name, const QStringList& arguments,
                     QTextStream& out, QTextStream& err);
