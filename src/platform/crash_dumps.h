#pragma once

// The manager holds the agent token, the tunnel's private key and database passwords in memory, so a
// crash must not write its memory anywhere. On Linux the core size limit goes to 0 (soft and hard, so it
// cannot be raised again; the servers started later inherit it) and the process is made non-dumpable,
// which also keeps other processes of the same account from attaching to it or reading its memory; a
// child becomes dumpable again when it executes its program. On Windows a crash ends the process at once,
// without the fault dialog and before Windows Error Reporting could take a memory dump. Best effort:
// nothing here can fail in a way worth stopping the start for. Call it first thing in main.
// Each system has its own definition: crash_dumps_posix.cpp and crash_dumps_win.cpp, one of which is built.
void keep_memory_out_of_crash_dumps();
