#pragma once

#include <QList>
#include <QString>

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
