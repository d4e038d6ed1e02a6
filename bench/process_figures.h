#pragma once

#include <QtGlobal>

// CPU time (user + system) a process and its direct children have used so far, in milliseconds, from
// /proc; 0 when the process is gone. nginx serves from worker processes below its master, Caddy from one.
double process_tree_cpu_ms(qint64 pid);
