#pragma once

#include <QList>
#include <QString>

// The system's side of process_identity.h, for a pid above 0. Each system has its own definitions:
// process_identity_posix.cpp and process_identity_win.cpp, one of which is built.
QString program_path_of(qint64 pid);
bool end_process_now(qint64 pid);
bool is_running(qint64 pid);
QList<qint64> children_of(qint64 pid);
