/*
 * Stands in for an HTTP controller: it records POST requests and sends back scripted answers.
 * Tests set answers and an observer from their own thread while the server's handler reads them,
 * so one mutex guards the shared state.
 */
#include "fakes/fake_controller.h"

#include <chrono>
#include <thread>

// The handler is registered before the server starts, so the first request already finds it.
FakeController::FakeController(FakeHttpServer::Tls tls, const QString& host, const QString& certificate)
    : server_(tls, certificate) {
    server_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const Request request{QString::fromStdString(req.path),
                              QByteArray::fromStdString(req.get_header_value("X-Agent-Token")),
                              QByteArray::fromStdString(req.get_header_value("Content-Type")),
                              QByteArray::fromStdString(req.body)};
        Answer reply;
        std::function<void(const Request&)> observer;
        {
            const std::lock_guard lock(mutex_);
            requests_.append(request);
            QList<Answer>& scripted = answers_[request.path];
            if (!scripted.isEmpty()) {
                // The last answer stays in the list and is repeated: A and B give A, B, B. A path
                // without a script gets a default Answer.
                reply = scripted.size() > 1 ? scripted.takeFirst() : scripted.first();
            }
            // Copied so that it can be called after the lock is released; an observer may then use
            // this object's methods.
            observer = observer_;
        }
        if (observer) {
            observer(request);
        }
        if (reply.delay_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
        }
        res.status = reply.status;
        res.set_content(reply.body.toStdString(), "application/json");
    });
    server_.start(host);
}

void FakeController::answer(const QString& path, Answer answer) {
    answer_in_turn(path, {std::move(answer)});
}

// Replaces whatever was left of an earlier script for this path.
void FakeController::answer_in_turn(const QString& path, QList<Answer> answers) {
    const std::lock_guard lock(mutex_);
    answers_[path] = std::move(answers);
}

void FakeController::on_request(std::function<void(const Request&)> observer) {
    const std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

QList<FakeController::Request> FakeController::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// Filters the copy from requests(), which does the locking.
QList<FakeController::Request> FakeController::requests_to(const QString& path) const {
    QList<Request> matching;
    for (const Request& request : requests()) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}
