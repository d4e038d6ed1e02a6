/*
 * Checks over a raw socket what PHP sees when a client sends forged proxy headers straight to an
 * instance's local port. A small page echoes four $_SERVER values, and the same answer is expected
 * from an instance without a subdomain and from one that has it.
 */
#include <gtest/gtest.h>

#include <QTcpSocket>

#include "instances/serving_stack.h"
#include "platform/atomic_text_file.h"

namespace {

// The page's answer to a request that claims to come through a proxy of its own.
QByteArray answer_with_forged_proxy_headers(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    socket.write(QStringLiteral("GET /kopfzeilen.php HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                "X-Forwarded-Host: boese.example\r\nX-Forwarded-Proto: https\r\n"
                                "X-Forwarded-For: 203.0.113.9\r\nConnection: close\r\n\r\n")
                     .arg(port)
                     .toLatin1());
    QByteArray reply;
    // "Connection: close" makes the server end the connection, which ends this loop; otherwise
    // five seconds of silence do. The read after the loop fetches what was still buffered when the
    // state changed.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        reply += socket.readAll();
    }
    reply += socket.readAll();
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

using ForwardedHeadersReal = ServingStack;

// An application that builds its own address from these headers must see the one it is reached at.
TEST_F(ForwardedHeadersReal, LocalRequestsReachPhpWithoutForwardedHeadersAndWithTheirPort) {
    write_file_atomically(app.path() + "/instances/anwendung/www/kopfzeilen.php",
                          "<?php\nforeach (['HTTP_HOST', 'HTTP_X_FORWARDED_HOST', 'HTTP_X_FORWARDED_PROTO',"
                          " 'HTTP_X_FORWARDED_FOR'] as $key) { echo $_SERVER[$key] ?? '-', '|'; }\n");
    const int local = add_instance(QStringLiteral("Lokal"));
    const int published = add_instance(QStringLiteral("Oeffentlich"));
    instances[published].proxy_subdomain = QStringLiteral("shop-one");
    start_instance(local);
    start_instance(published);

    for (int index : {local, published}) {
        const int port = instances[index].port;
        EXPECT_EQ(answer_with_forged_proxy_headers(port),
                  QStringLiteral("127.0.0.1:%1|-|-|-|").arg(port).toLatin1())
            << instances[index].name.toStdString();
    }
}

}  // namespace
