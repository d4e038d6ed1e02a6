/*
 * Tests the way to the proxy API in three steps, tunnel, ping and TCP connection, and puts the
 * result into words. A stopped tunnel ends the test at once; otherwise ping and TCP both run, so
 * that the message can tell a silent host from a port that does not answer.
 */
#include "publish/proxy_reachability.h"

#include <QTcpSocket>

#include "platform/ping.h"
#include "publish/proxy_log.h"
#include "vpn/tunnel_service.h"

namespace {

constexpr int TCP_TIMEOUT_MS = 3000;

}  // namespace

QString tcp_connect_error(const QString& host, int port, int timeout_ms) {
    QTcpSocket socket;
    socket.connectToHost(host, static_cast<quint16>(port));
    // Blocks the calling thread and needs no event loop, which suits a background thread.
    if (socket.waitForConnected(timeout_ms)) {
        // Only the connection counts and no data is waiting, so the socket is dropped at once.
        socket.abort();
        return {};
    }
    switch (socket.error()) {
        case QAbstractSocket::ConnectionRefusedError:
            return QStringLiteral("ConnectionRefused: Verbindung abgelehnt");
        case QAbstractSocket::SocketTimeoutError:
            // Whole seconds by integer division: 3000 gives 3, and 3500 would too.
            return QStringLiteral("Timeout: keine Verbindung innerhalb von %1 Sekunden")
                .arg(timeout_ms / 1000);
        default:
            return QStringLiteral("SocketError: ") + socket.errorString();
    }
}

OpResult check_proxy_api_connectivity(const ProxyTarget& target, const QString& vpn_wg_ip,
                                      TunnelService& tunnel, ToolRunner& runner, const ProxyLog& log) {
    if (!tunnel.vpn_service_running()) {
        return OpResult::failure(QStringLiteral("WireGuard-Dienst ist nicht verbunden."));
    }
    // A missing reply does not end the test, because a host may ignore pings and still accept TCP.
    const PingOutcome ping = ping_once(runner, target.host, overlay_ping_source(vpn_wg_ip));
    log.append_proxy_log(QStringLiteral("CONNECTIVITY ping host=%1 ok=%2 output=%3")
                             .arg(target.host, proxy_log_flag(ping.answered), ping.output));

    const QString tcp_error = tcp_connect_error(target.host, target.port, TCP_TIMEOUT_MS);
    const bool connected = tcp_error.isEmpty();
    const QString address = QStringLiteral("%1:%2").arg(target.host).arg(target.port);
    log.append_proxy_log(QStringLiteral("CONNECTIVITY tcp %1 ok=%2 error=%3")
                             .arg(address, proxy_log_flag(connected), tcp_error));

    // With no ping reply but a TCP connection the result is still a success, worded "TCP OK, Ping
    // ohne Antwort".
    if (connected) {
        return {true, QStringLiteral("VPN-Ziel erreichbar: %1 (%2)")
                          .arg(address, ping.answered ? QStringLiteral("Ping und TCP OK")
                                                      : QStringLiteral("TCP OK, Ping ohne Antwort"))};
    }
    // The host answers but the port does not, which points to the service rather than to the
    // tunnel.
    if (ping.answered) {
        return OpResult::failure(
            QStringLiteral("%1 ist per Ping erreichbar, aber Port %2 ist nicht erreichbar. %3")
                .arg(target.host)
                .arg(target.port)
                .arg(tcp_error));
    }
    return OpResult::failure(
        QStringLiteral("VPN-Ziel %1 ist nicht erreichbar. TCP: %2").arg(address, tcp_error));
}
