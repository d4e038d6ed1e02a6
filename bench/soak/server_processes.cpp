/*
 * Finds server processes by reading /proc afresh on each call, without asking the manager.
 * living_processes() takes a snapshot of pid, parent and name; living_servers() filters it by
 * name, and orphaned_servers() also climbs the parents in it to see whether they reach this
 * process. The results come in no particular order, as they are read out of a hash.
 */
#include "server_processes.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <unistd.h>

namespace {

const QStringList SERVER_NAMES = {QStringLiteral("php-cgi"), QStringLiteral("caddy"),
                                  QStringLiteral("mariadbd"), QStringLiteral("php")};

struct Entry {
    qint64 parent = 0;
    QString name;
};

// Every living process with its parent; zombies, which only wait to be collected, are left out.
QHash<qint64, Entry> living_processes() {
    QHash<qint64, Entry> all;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and this open; it is then simply not in the
        // snapshot.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        // The name stands in parentheses and may hold some itself, so its end is the last one in
        // the text.
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open) {
            continue;
        }
        // Skips the parenthesis and the space behind it: "42 (php-cgi8.2) S 7 ..." leaves "S" as
        // field 0, the state, and "7" as field 1, the parent.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z") {
            continue;
        }
        all.insert(pid, {fields[1].toLongLong(), QString::fromUtf8(text.mid(open + 1, close - open - 1))});
    }
    return all;
}

bool is_server(const QString& name) {
    // /proc cuts names at 15 characters; the runtime's programs are named like the Debian binaries they
    // link to ("php-cgi8.2", "php8.2").
    for (const QString& server : SERVER_NAMES) {
        // Equality is tested first, so a name that only starts with the server's has at least one
        // character left for front(). "php8.2" leaves "8.2" and matches.
        if (name == server || (name.startsWith(server) && name.mid(server.size()).front().isDigit())) {
            return true;
        }
    }
    return false;
}

}  // namespace

QList<ServerProcessInfo> living_servers() {
    QList<ServerProcessInfo> servers;
    const QHash<qint64, Entry> all = living_processes();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (is_server(it->name)) {
            servers.append({it.key(), it->parent, it->name});
        }
    }
    return servers;
}

QList<ServerProcessInfo> orphaned_servers() {
    const qint64 self = ::getpid();
    const QHash<qint64, Entry> all = living_processes();
    QList<ServerProcessInfo> orphans;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (!is_server(it->name)) {
            continue;
        }
        qint64 ancestor = it->parent;
        int steps = 0;
        // Climbs until it meets this process, pid 1 or a parent that is not in the snapshot. The
        // entries are read at different moments, so the step limit ends the walk even if they
        // formed a ring.
        while (ancestor > 1 && ancestor != self && all.contains(ancestor) && ++steps < 64) {
            ancestor = all.value(ancestor).parent;
        }
        // A direct child has this process as its parent and passes without a step; a chain that
        // broke off on the way counts as orphaned.
        if (ancestor != self) {
            orphans.append({it.key(), it->parent, it->name});
        }
    }
    return orphans;
}

QString describe(const QList<ServerProcessInfo>& servers) {
    QStringList parts;
    for (const ServerProcessInfo& server : servers) {
        parts.append(
            QStringLiteral("%1 (%2, parent %3)").arg(server.name).arg(server.pid).arg(server.parent));
    }
    return parts.join(QStringLiteral(", "));
}
