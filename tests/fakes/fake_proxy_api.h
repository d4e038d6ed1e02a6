#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

// The operator's proxy API (by default on 127.0.0.1 at a free port) with scripted answers per path.
// Unscripted paths answer
// {"ok": true}; every request is recorded.
class FakeProxyApi {
  public:
    struct Answer {
        int status = 200;
        std::string body = R"({"ok": true})";
        std::chrono::milliseconds delay{0};
    };
    struct Request {
        QString path;
        nlohmann::ordered_json body;
        QString token;
    };

    // Binds in the calling thread's network namespace.
    explicit FakeProxyApi(const QString& host = QStringLiteral("127.0.0.1"), int port = 0);

    // Answers every later request to path with answer.
    void answer(const QString& path, Answer answer);
    QList<Request> requests();
    QStringList paths();

    const QString& host() const { return host_; }
    int port() const { return server_.port(); }

  private:
    QString host_;
    FakeHttpServer server_;
    std::mutex mutex_;
    QMap<QString, Answer> answers_;
    QList<Request> requests_;
};
