/*
 * Tells whether a TCP port is free for a server and words the message when it is not.
 * port_is_free() and port_holder() both turn the host into an address through probe_address_of(),
 * so the holder is looked up for the same address the probe uses. The platform's quick check comes
 * first; a connection is attempted only when that gives no answer.
 */
#include "settings/port_probe.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>

#include "platform/app_error.h"
#include "settings/port_probe_platform.h"

namespace {

constexpr int PROBE_TIMEOUT_MS = 300;

AppError unresolvable(const QString& host) {
    return AppError(QStringLiteral("Die Adresse %1 kann nicht aufgelöst werden.").arg(host));
}

// Host names are probed on their IPv4 address, IPv6 literals over IPv6 (a server bound to one listens
// there only), the "any" addresses on their loopback.
QHostAddress probe_address_of(const QString& host) {
    if (host == QLatin1String("0.0.0.0")) {
        return QHostAddress(QHostAddress::LocalHost);
    }
    if (host == QLatin1String("::")) {
        return QHostAddress(QHostAddress::LocalHostIPv6);
    }
    // Literals are parsed before any lookup, so only real names reach the blocking
    // QHostInfo::fromName().
    QHostAddress literal;
    if (literal.setAddress(host)) {
        return literal;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            return address;
        }
    }
    throw unresolvable(host);
}

}  // namespace

bool port_is_free(const QString& host, int port) {
    // Keeps the quint16 casts below exact: 65536 would otherwise wrap to port 0.
    if (port < 0 || port > 65535) {
        throw AppError(QStringLiteral("Der Port %1 ist ungültig.").arg(port));
    }
    const QHostAddress address = probe_address_of(host);
    if (const std::optional<bool> free = port_is_free_at_once(address, static_cast<quint16>(port))) {
        return *free;
    }
    QTcpSocket socket;
    // A proxy set for the application would answer in place of the host, so the probe goes direct.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(address, static_cast<quint16>(port));
    // A refusal, another error and the timeout all count as free; only an accepted connection
    // means taken.
    const bool connected = socket.waitForConnected(PROBE_TIMEOUT_MS);
    socket.abort();
    return !connected;
}

std::optional<PortOwner> port_holder(const QString& host, int port) {
    if (port < 0 || port > 65535) {
        return std::nullopt;
    }
    // The holder only adds detail to a message, so a host that does not resolve yields no holder
    // instead of an error.
    try {
        return find_port_owner(probe_address_of(host), static_cast<quint16>(port));
    } catch (const AppError&) {
        return std::nullopt;
    }
}

QString port_taken_message(int port, const std::optional<PortOwner>& holder) {
    const QString number = QString::number(port);
    if (!holder) {
        return QStringLiteral("Port %1 scheint bereits belegt zu sein.").arg(number);
    }
    if (holder->program.isEmpty()) {
        return QStringLiteral("Port %1 ist bereits belegt von dem Prozess mit der PID %2.")
            .arg(number, QString::number(holder->pid));
    }
    return QStringLiteral("Port %1 ist bereits belegt von %2 (PID %3).")
        .arg(number, holder->program, QString::number(holder->pid));
}

QString port_taken_message(const QString& host, int port) {
    return port_taken_message(port, port_holder(host, port));
}

QString port_taken_by_instance_message(int port, const QString& instance_name) {
    return QStringLiteral("Port %1 ist bereits belegt von der Instanz „%2“ dieses Managers.")
        .arg(QString::number(port), instance_name);
}
