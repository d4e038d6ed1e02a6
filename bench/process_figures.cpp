#include "process_cpu.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <unistd.h>

namespace {

struct ProcStat {
    qint64 parent = 0;
    qint64 cpu_ticks = 0;
};

// Fields of /proc/PID/stat after the command name, which is in parentheses and may hold spaces.
bool read_stat(const QString& path, ProcStat& stat) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = file.readAll();
    const qsizetype name_end = text.lastIndexOf(')');
    if (name_end < 0) {
        return false;
    }
    const QList<QByteArray> fields = text.mid(name_end + 2).split(' ');
    // state ppid ... utime (index 11) stime (index 12)
    if (fields.size() < 13) {
        return false;
    }
    stat.parent = fields[1].toLongLong();
    stat.cpu_ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return true;
}

}  // namespace

double process_tree_cpu_ms(qint64 pid) {
    if (pid <= 0) {
        return 0;
    }
    qint64 ticks = 0;
    ProcStat stat;
    if (read_stat(QStringLiteral("/proc/%1/stat").arg(pid), stat)) {
        ticks += stat.cpu_ticks;
    }
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (numeric && read_stat(QStringLiteral("/proc/%1/stat").arg(entry), stat) && stat.parent == pid) {
            ticks += stat.cpu_ticks;
        }
    }
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
