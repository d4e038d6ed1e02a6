#pragma once

#include <QProcess>

// How a server's process group is handled on the system it runs on. Each system has its own definitions:
// server_process_posix.cpp and server_process_win.cpp, one of which is built. On Unix a server leads its
// own process group; Windows has none a console server started without a window hears.

// Gives the child the descriptor as its standard input (Unix only; ignored on Windows). Negative: none.
void hand_standard_input(QProcess& process, int descriptor);

// Asks the server's group to end (SIGTERM); false where the system has no such request.
bool ask_group_to_end(qint64 pid);

// Kills what is left of the server's group (SIGKILL); nothing where the system has no groups.
void kill_group(qint64 pid);
