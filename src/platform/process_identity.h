#pragma once

#include <QList>
#include <QString>

// The full path of the program another process of this machine runs, empty when the process is gone or
// cannot be asked (a zombie counts as gone).
QString process_program_path(qint64 pid);

// Ends that process at once and waits briefly for its end; false when it could not be ended.
bool kill_process(qint64 pid);

// Whether the process still runs: one that has ended but is not collected yet (a zombie) does not.
bool process_is_running(qint64 pid);

// The living processes that pid started itself (not their children), in no promised order; empty when it
// is gone or started none. A child that has ended but is not yet reaped counts as gone.
QList<qint64> child_process_ids(qint64 pid);
