/*
 * Answers every POST path from one handler, which records the request and picks the scripted
 * answer under the mutex, since tests read and change both from another thread.
 */
#include "fakes/fake_proxy_api.h"

#include <thread>

FakeProxyApi::FakeProxyApi(const QString& host, int port) : host_(host) {
    server_.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Answer answer;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const QString path = QString::fromStdString(request.path);
            // Parsing is told not to throw: a body that is no JSON is recorded as a discarded
            // value.
            requests_.append({path, nlohmann::ordered_json::parse(request.body, nullptr, false),
                              QString::fromStdString(request.get_header_value("X-Agent-Token"))});
            answer = answers_.value(path, Answer{});
        }
        // The lock is released by now, so a delayed answer holds up neither requests() nor
        // answer().
        std::this_thread::sleep_for(answer.delay);
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    });
    server_.start(host_, port);
}

void FakeProxyApi::answer(const QString& path, Answer answer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = std::move(answer);
}

QList<FakeProxyApi::Request> FakeProxyApi::requests() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

QStringList FakeProxyApi::paths() {
    QStringList paths;
    for (const Request& request : requests()) {
        paths << request.path;
    }
    return paths;
}
