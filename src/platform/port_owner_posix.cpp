#include "platform/port_owner_platform.h"

#ifdef Q_OS_LINUX

#include <unistd.h>

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstring>

namespace {

constexpr char LISTEN_STATE[] = "0A";
// " sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
constexpr int LOCAL_ADDRESS_FIELD = 1;
constexpr int STATE_FIELD = 3;
constexpr int INODE_FIELD = 9;

// The kernel prints an address as its 32-bit words in host byte order, so the bytes of each parsed
// word, as they lie in memory, are the address's bytes in network order.
std::optional<QHostAddress> table_address(const QByteArray& hex) {
    if (hex.size() != 8 && hex.size() != 32) {
        return std::nullopt;
    }
    quint8 bytes[16];
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok) {
            return std::nullopt;
        }
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        quint32 network_order;
        std::memcpy(&network_order, bytes, 4);
        return QHostAddress(qFromBigEndian(network_order));
    }
    return QHostAddress(bytes);
}

void add_listeners(const QString& table_path, quint16 port, QList<TcpListener>& listeners) {
    QFile table(table_path);
    if (!table.open(QIODevice::ReadOnly)) {
        return;
    }
    // The first line holds the column names.
    table.readLine();
    while (!table.atEnd()) {
        const QByteArrayList fields = table.readLine().simplified().split(' ');
        if (fields.size() <= INODE_FIELD || fields[STATE_FIELD] != LISTEN_STATE) {
            continue;
        }
        const QByteArrayList local = fields[LOCAL_ADDRESS_FIELD].split(':');
        bool port_ok = false;
        bool inode_ok = false;
        const quint64 inode = fields[INODE_FIELD].toULongLong(&inode_ok);
        if (local.size() != 2 || local[1].toUShort(&port_ok, 16) != port || !port_ok || !inode_ok) {
            continue;
        }
        if (const std::optional<QHostAddress> address = table_address(local[0])) {
            listeners.append({*address, inode});
        }
    }
}

QString link_target(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    char target[4096];
    const ssize_t size = readlink(native.constData(), target, sizeof(target));
    return size > 0 ? QFile::decodeName(QByteArray(target, size)) : QString();
}

// The program's file name from its exe link, which comm cuts at 15 characters; comm where the link
// cannot be read.
QString program_name(const QString& process_dir) {
    QString exe = link_target(process_dir + QStringLiteral("/exe"));
    exe.remove(QStringLiteral(" (deleted)"));
    if (!exe.isEmpty()) {
        return QFileInfo(exe).fileName();
    }
    QFile comm(process_dir + QStringLiteral("/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

bool holds_socket(const QString& process_dir, const QString& socket_link) {
    const QDir fds(process_dir + QStringLiteral("/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (link_target(fds.filePath(fd)) == socket_link) {
            return true;
        }
    }
    return false;
}

}  // namespace

QList<TcpListener> proc_tcp_listeners(const QString& proc_root, quint16 port) {
    QList<TcpListener> listeners;
    add_listeners(proc_root + QStringLiteral("/net/tcp"), port, listeners);
    add_listeners(proc_root + QStringLiteral("/net/tcp6"), port, listeners);
    return listeners;
}

std::optional<PortOwner> proc_socket_owner(const QString& proc_root, quint64 inode) {
    const QString socket_link = QStringLiteral("socket:[%1]").arg(inode);
    const QDir root(proc_root);
    // Forked workers share their parent's socket; the parent, started first, has the lowest id. Another
    // account's descriptors cannot be read; such a process is passed over.
    std::optional<qint64> owner;
    for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && (!owner || pid < *owner) && holds_socket(root.filePath(entry), socket_link)) {
            owner = pid;
        }
    }
    if (!owner) {
        return std::nullopt;
    }
    return PortOwner{*owner, program_name(root.filePath(QString::number(*owner)))};
}

QList<TcpListener> tcp_listeners(quint16 port) {
    return proc_tcp_listeners(QStringLiteral("/proc"), port);
}

std::optional<PortOwner> owner_of_listener(quint64 handle) {
    return proc_socket_owner(QStringLiteral("/proc"), handle);
}

#else

// Without /proc the holder stays unnamed.
QList<TcpListener> tcp_listeners(quint16) {
    return {};
}

std::optional<PortOwner> owner_of_listener(quint64) {
    return std::nullopt;
}

#endif
