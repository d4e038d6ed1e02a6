#pragma once

#include <QTextStream>

#include "database/create_db_user_options.h"
#include "settings/app_layout.h"

// The create-db-user subcommand: runs without a window. Returns the process exit code (0 success, 2
// failure). A failure is told on err in one line with the text the result file holds; a password made for
// the account (AUTO) goes to out when no result file takes it; an existing account whose password was
// replaced is told on err and marked "replaced" in the result file. Nothing else reaches the terminal.
int run_create_db_user(const AppLayout& layout, const CreateDbUserOptions& options, QTextStream& out,
                       QTextStream& err);

// The subcommand when the start-up failed before it could run (a working folder that cannot be created):
// the failure goes to err and into the result file, when one is asked for and can be written. Returns 2.
int report_create_db_user_failure(const AppLayout& layout, const CreateDbUserOptions& options,
                                  const QString& message, QTextStream& err);
