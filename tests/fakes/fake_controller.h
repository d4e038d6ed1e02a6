#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <mutex>

#include "fakes/fake_http_server.h"

// The VPN controller's three calls (by default on 127.0.0.1), with scripted answers per path (default:
// 200 with {"ok": true}) and every request recorded.
class FakeController {
  public:
    struct Answer {
        int status = 200;
        QByteArray body = R"({"ok": true})";
        int delay_ms = 0;
    };
    struct Request {
        QString path;
        QByteArray token;
        QByteArray content_type;
        QByteArray body;
    };

    explicit FakeController(FakeHttpServer::Tls tls = FakeHttpServer::Tls::Off,
                            const QString& host = QStringLiteral("127.0.0.1"),
                            const QString& certificate = QStringLiteral("localhost"));

    void answer(const QString& path, Answer answer);
    // Answers taken in turn for that path; the last one stays.
    void answer_in_turn(const QString& path, QList<Answer> answers);
    // Runs for every request before it is answered (on the server's thread), as a controller acts on a
    // registration before it confirms it.
    void on_request(std::function<void(const Request&)> observer);
    QList<Request> requests() const;
    QList<Request> requests_to(const QString& path) const;
    QString base_url(const QString& host = QStringLiteral("127.0.0.1")) const {
        return server_.base_url(host);
    }

  private:
    mutable std::mutex mutex_;
    QMap<QString, QList<Answer>> answers_;
    QList<Request> requests_;
    std::function<void(const Request&)> observer_;
    FakeHttpServer server_;
};
