#pragma once

#include <QList>
#include <QtGlobal>

// Figures of running processes from /proc. nginx serves from worker processes below its master, Apache
// from children below its parent, Caddy from one process; a php-cgi that forks its workers has them as
// children too.

// CPU time (user + system) a process and its direct children have used so far, in milliseconds; 0 when
// the process is gone.
double process_tree_cpu_ms(qint64 pid);

// The proportional set size of the processes and their direct children, each counted once, in KiB: the
// memory they hold, with each shared page split among the processes sharing it. Gone processes count 0.
qint64 processes_pss_kib(const QList<qint64>& pids);
