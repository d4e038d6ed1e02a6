#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

// The operator's proxy API on 127.0.0.1 with scripted answers per path. Unscripted paths answer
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

    FakeProxyApi();

    // Answers every later request to path with answer.
    void answer(const QString& path, Answer answer);
    QList<Request> requests();
    QStringList paths();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return server_.port(); }

  private:
    FakeHttpServer server_;
    std::mutex mutex_;
    QMap<QString, Answer> answers_;
    QList<Request> requests_;
};
