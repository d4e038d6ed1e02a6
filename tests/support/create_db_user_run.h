#pragma once

#include <QString>
#include <QTextStream>

#include "database/create_db_user.h"

// One run of the subcommand with what it wrote to the terminal.
struct CreateDbUserRun {
    int exit_code = 0;
    QString out;
    QString err;
};

inline CreateDbUserRun run_subcommand(const AppLayout& layout, const CreateDbUserOptions& options) {
    CreateDbUserRun run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.exit_code = run_create_db_user(layout, options, out, err);
    out.flush();
    err.flush();
    return run;
}
