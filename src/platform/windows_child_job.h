#pragma once

// Plain-C++ layer over a Windows job object that ends every process in it when the manager's process
// ends, however it ends (a crash or a kill included): no server outlives the manager and keeps its
// ports. Only declared on Windows.
#ifdef _WIN32

// Places the process into the manager's job, made on the first call and kept open for the life of the
// process (closing its only handle is what ends the members). False when the process cannot be opened
// or placed; it then runs on outside the job.
bool add_to_kill_on_close_job(unsigned long process_id);

#endif
