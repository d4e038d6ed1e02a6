/*
 * Provides a small websocket peer that runs on its own thread beside a test. The constructor opens
 * the listener in the wanted namespace and starts serve(), which accepts connections and passes
 * each to answer() for the handshake and the echo. Both threads use listener_: it is set before
 * the thread starts and closed only after the join. Callers check listening() before they connect,
 * because a failed bind is not reported in any other way.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <atomic>
#include <thread>

#include "support/netns_commands.h"

// An instance that speaks websockets as far as the edge can tell: it answers the upgrade with 101 and
// the accept key, sends back the first bytes that follow and hangs up. Listens inside the given
// namespace; one connection at a time. Stops with the object.
class WebSocketEcho {
  public:
    WebSocketEcho(const QString& network_namespace, const QString& ip, int port) {
        on_thread_in_namespace(network_namespace, [&] {
            // A socket stays in the network namespace of the thread that created it, so only this
            // setup has to run there; serve() can accept from an ordinary thread.
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Lets a later object bind the same port while old connections of an earlier one are
            // still in TIME_WAIT.
            const int yes = 1;
            ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET, ip.toLatin1().constData(), &address.sin_addr);
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(listener_, 4) != 0) {
                ::close(listener_);
                // The value -1 marks the failure: no thread is started, listening() returns false
                // and the destructor has nothing to close.
                listener_ = -1;
            }
        });
        if (listener_ >= 0) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~WebSocketEcho() {
        // The order matters. The flag ends the loop after a connection in progress, shutdown()
        // wakes a blocked accept4(), and close() waits for the join so that the descriptor number
        // cannot be reused while serve() still holds it.
        stopping_ = true;
        if (listener_ >= 0) {
            ::shutdown(listener_, SHUT_RDWR);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    // The thread captured this object's address and the object owns a descriptor, so a copy would
    // share both.
    WebSocketEcho(const WebSocketEcho&) = delete;
    WebSocketEcho& operator=(const WebSocketEcho&) = delete;

    bool listening() const { return listener_ >= 0; }

  private:
    void serve() {
        while (!stopping_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            answer(connection);
            ::close(connection);
        }
    }

    static void answer(int connection) {
        QByteArray request;
        char buffer[4096];
        // The request head may arrive in several pieces, so reading goes on until the blank line
        // that ends it; a peer that hangs up earlier gets no answer.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            request.append(buffer, got);
        }
        const qsizetype end = request.indexOf("\r\n\r\n") + 4;
        QByteArray key;
        for (const QByteArray& line : request.left(end).split('\n')) {
            // Header names are compared in lower case, but the value is cut from the original line
            // because the key is case-sensitive. trimmed() also removes the carriage return left
            // over from splitting at the line feed.
            if (line.toLower().startsWith("sec-websocket-key:")) {
                key = line.mid(line.indexOf(':') + 1).trimmed();
            }
        }
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                .toBase64();
        const QByteArray head =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept + "\r\n\r\n";
        // The bytes after the upgrade come only once the 101 has passed the edge.
        QByteArray echo = request.mid(end);
        if (::write(connection, head.constData(), static_cast<size_t>(head.size())) < 0) {
            return;
        }
        // If the first bytes already arrived together with the request head, they are echoed
        // without a second read, which would otherwise wait for more. No frame is decoded; the
        // bytes go back unchanged.
        if (echo.isEmpty()) {
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            echo = QByteArray(buffer, got);
        }
        ::write(connection, echo.constData(), static_cast<size_t>(echo.size()));
    }

    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
