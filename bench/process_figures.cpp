/*
 * Sums CPU time or memory over processes and their direct children, using /proc. Both public
 * functions take a snapshot of the process table, pick the members from it and add up one figure
 * for each. Processes that have ended add nothing instead of raising an error.
 */
#include "process_figures.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <unistd.h>

namespace {

struct ProcStat {
    qint64 parent = 0;
    qint64 cpu_ticks = 0;
};

// Fields of /proc/PID/stat after the command name, which is in parentheses and may hold spaces.
bool read_stat(qint64 pid, ProcStat& stat) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = file.readAll();
    // The name may itself contain a parenthesis, so only the last one surely ends it.
    const qsizetype name_end = text.lastIndexOf(')');
    if (name_end < 0) {
        return false;
    }
    // Skips the parenthesis and the space after it, which makes the state field 0.
    const QList<QByteArray> fields = text.mid(name_end + 2).split(' ');
    // state ppid ... utime (index 11) stime (index 12)
    if (fields.size() < 13) {
        return false;
    }
    stat.parent = fields[1].toLongLong();
    stat.cpu_ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return true;
}

// Every process's parent, read once for a whole set of questions.
QHash<qint64, ProcStat> all_stats() {
    QHash<qint64, ProcStat> stats;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        ProcStat stat;
        // A process can end between the listing and this read; it is then left out.
        if (numeric && read_stat(pid, stat)) {
            stats.insert(pid, stat);
        }
    }
    return stats;
}

QSet<qint64> with_direct_children(const QList<qint64>& pids, const QHash<qint64, ProcStat>& stats) {
    QSet<qint64> wanted;
    for (qint64 pid : pids) {
        if (pid > 0 && stats.contains(pid)) {
            wanted.insert(pid);
        }
    }
    // A copy, because wanted grows in the loop. Testing against wanted would add some
    // grandchildren, depending on the hash order.
    const QSet<qint64> roots = wanted;
    for (auto it = stats.cbegin(); it != stats.cend(); ++it) {
        if (roots.contains(it->parent)) {
            wanted.insert(it.key());
        }
    }
    return wanted;
}

qint64 pss_kib(qint64 pid) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        // The colon keeps out longer names such as Pss_Anon.
        if (line.startsWith("Pss:")) {
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

}  // namespace

double process_tree_cpu_ms(qint64 pid) {
    const QHash<qint64, ProcStat> stats = all_stats();
    qint64 ticks = 0;
    for (qint64 member : with_direct_children({pid}, stats)) {
        ticks += stats.value(member).cpu_ticks;
    }
    // Ticks to milliseconds: at 100 ticks per second, 250 ticks are 2500 ms.
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

qint64 processes_pss_kib(const QList<qint64>& pids) {
    qint64 total = 0;
    // The members form a set, so a child that is also listed in pids counts once.
    for (qint64 member : with_direct_children(pids, all_stats())) {
        total += pss_kib(member);
    }
    return total;
}
