#pragma once

#include <QProcess>

// How a child is started on the system it runs on; the environment is set by prepare_child_process.
// Each system has its own definitions: process_setup_posix.cpp and process_setup_win.cpp, one of which is
// built. Windows: no console window. Unix: a process group of its own when own_group is set, and on Linux
// SIGTERM to the child when the manager dies.
void prepare_child_start(QProcess& process, bool own_group);
