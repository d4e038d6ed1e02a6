#pragma once

// The manager holds a few descriptors per instance (worker sockets, pipes, log files) and Caddy one per
// connection, so the usual soft limit of 1024 ends near 190 instances. Raises this process's soft limit
// to its hard limit (at most 65,536: children that close every possible descriptor before they run a
// program would spend long on a larger one); the servers started later inherit it. Best effort, call it
// at the start. Windows has no such limit for handles: there it does nothing.
void raise_descriptor_limit();
