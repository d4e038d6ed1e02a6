/*
 * Sends a POST over a raw IPv4 socket that is bound to the chosen source address before it
 * connects, then reads until the connection ends and splits the answer into status, reason and
 * body. Problems on the way come back as a failed HttpResponse, not as an exception.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QUrl>

#include "platform/http_client.h"

// Plain-http POSTs sent from a chosen local address, so that one test process can speak for several
// agents on their own overlay addresses (127.0.0.x on the loopback). One connection per request.
class SourceBoundHttpClient : public HttpClient {
  public:
    explicit SourceBoundHttpClient(QString source_address) : source_(std::move(source_address)) {}

    HttpResponse post(const HttpRequest& request) override;

  private:
    QString source_;
};

namespace source_bound_detail {

// Failures at sending and unreadable answers are reported as Connect too; only the text tells them
// apart.
inline HttpResponse failure(const QString& text) {
    HttpResponse response;
    response.failure = HttpResponse::Failure::Connect;
    response.failure_text = text;
    return response;
}

inline sockaddr_in address_of(const QString& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Takes a dotted IPv4 address; host names are not resolved.
    inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr);
    return address;
}

}  // namespace source_bound_detail

inline HttpResponse SourceBoundHttpClient::post(const HttpRequest& request) {
    using namespace source_bound_detail;
    const QUrl url(request.url);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return failure(QStringLiteral("socket"));
    }
    // Port 0 lets the system pick a free source port, so only the address is fixed.
    const sockaddr_in source = address_of(source_, 0);
    const sockaddr_in target = address_of(url.host(), url.port(80));
    // Ten seconds for each recv, not for the answer as a whole.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return failure(QStringLiteral("connect from %1 to %2 failed").arg(source_, request.url));
    }
    // Connection: close asks the server to end the connection after its answer, which is how the
    // reading loop below knows that the body is complete.
    QByteArray message =
        "POST " + url.path().toUtf8() + " HTTP/1.1\r\nHost: " + url.host().toUtf8() +
        "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    for (const auto& [name, value] : request.headers) {
        message += name + ": " + value + "\r\n";
    }
    message += "\r\n" + request.body;
    // send may take only a part of the message, so the loop goes on from the first unsent byte.
    for (qsizetype sent = 0; sent < message.size();) {
        const ssize_t written =
            send(fd, message.constData() + sent, static_cast<size_t>(message.size() - sent), 0);
        if (written <= 0) {
            close(fd);
            return failure(QStringLiteral("send failed"));
        }
        sent += written;
    }
    QByteArray answer;
    char buffer[4096];
    for (ssize_t got = 0; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, got);
    }
    close(fd);
    const qsizetype header_end = answer.indexOf("\r\n\r\n");
    // "HTTP/1.1 404 Not Found" gives four parts: the second is the status, the rest joined again
    // is the reason.
    const QList<QByteArray> status_line = answer.left(answer.indexOf("\r\n")).split(' ');
    if (header_end < 0 || status_line.size() < 2) {
        return failure(QStringLiteral("no HTTP answer"));
    }
    HttpResponse response;
    response.status = status_line[1].toInt();
    response.reason = QString::fromLatin1(status_line.mid(2).join(' '));
    response.body = answer.mid(header_end + 4);
    return response;
}
