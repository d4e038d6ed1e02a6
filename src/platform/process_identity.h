#pragma once

#include <QString>

// The full path of the program another process of this machine runs, empty when the process is gone or
// cannot be asked (a zombie counts as gone).
QString process_program_path(qint64 pid);

// Ends that process at once and waits briefly for its end; false when it could not be ended.
bool kill_process(qint64 pid);
