#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <utility>

#include "platform/http_client.h"

// Answers every request with the response it holds and keeps each request it was given. For one thread.
class ScriptedHttp : public HttpClient {
  public:
    HttpResponse post(const HttpRequest& request) override {
        requests.append(request);
        return answer;
    }

    HttpResponse answer;
    QList<HttpRequest> requests;
};

// Sends what is meant for a remote base URL to a local one instead, so a test can use a remote address
// (what the code under test looks at) while every byte stays on loopback.
class RedirectingHttp : public HttpClient {
  public:
    RedirectingHttp(QString remote_base, QString local_base, std::shared_ptr<HttpClient> next)
        : remote_base_(std::move(remote_base)), local_base_(std::move(local_base)), next_(std::move(next)) {}

    HttpResponse post(const HttpRequest& request) override {
        HttpRequest local = request;
        if (local.url.startsWith(remote_base_)) {
            local.url = local_base_ + local.url.mid(remote_base_.size());
        }
        return next_->post(local);
    }

  private:
    QString remote_base_;
    QString local_base_;
    std::shared_ptr<HttpClient> next_;
};
