#pragma once

// Plain-C++ layer over other processes of this machine on Windows. Only declared on Windows.
#ifdef _WIN32

#include <string>
#include <vector>

// The full path of the program the process runs, empty when there is no such process or it cannot be
// asked.
std::wstring process_image_path(unsigned long process_id);

// The processes whose parent is process_id, from the process list (which keeps a parent's id after the
// parent has ended, so a caller asks only about a living one).
std::vector<unsigned long> child_process_list(unsigned long process_id);

// Ends the process at once; false when it cannot be ended.
bool terminate_process(unsigned long process_id);

// Sets the named event a server waits on to shut down cleanly; false when no such event exists.
bool signal_named_event(const std::wstring& name);

#endif
