/*
 * Lets the system choose each port by listening on port 0.
 */
#include "loopback_ports.h"

#include <QHostAddress>
#include <QTcpServer>
#include <memory>
#include <stdexcept>
#include <vector>

QList<int> free_loopback_ports(int count) {
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    QList<int> ports;
    for (int n = 0; n < count; ++n) {
        auto listener = std::make_unique<QTcpServer>();
        if (!listener->listen(QHostAddress::LocalHost, 0)) {
            throw std::runtime_error(
                QStringLiteral("no free port on 127.0.0.1: %1").arg(listener->errorString()).toStdString());
        }
        ports.append(listener->serverPort());
        // Holding the listener keeps its port taken while the next is chosen. All are closed on
        // return, or when a later one throws.
        listeners.push_back(std::move(listener));
    }
    return ports;
}
