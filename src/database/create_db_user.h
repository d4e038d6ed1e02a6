#pragma once

#include "database/create_db_user_options.h"
#include "settings/app_layout.h"

// The create-db-user subcommand: runs without a window and writes nothing to the terminal. Returns the
// process exit code (0 success, 2 failure).
int run_create_db_user(const AppLayout& layout, const CreateDbUserOptions& options);

// The subcommand when the start-up failed before it could run (a working folder that cannot be created):
// the failure goes into the result file, when one is asked for and can be written. Returns 2.
int report_create_db_user_failure(const AppLayout& layout, const CreateDbUserOptions& options,
                                  const QString& message);
