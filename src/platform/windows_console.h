#pragma once

// Plain-C++ layer for the command-line paths of a GUI program on Windows, which starts without a
// console. Only declared on Windows.
#ifdef _WIN32

// Connects standard output and standard error to the console of the program that started the manager
// (cmd, PowerShell), when there is one, so that help, usage errors and subcommand messages appear there.
// A stream that is already redirected to a file, a pipe or a device such as NUL keeps its target.
void attach_parent_console();

#endif
