// Remote services that answer in hostile ways: every call ends within its limits with a failure that
// says why, and what comes back stays bounded in size.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "fakes/fake_http_server.h"
#include "platform/http_client.h"
#include "support/qstring_printer.h"

namespace {

HttpRequest post_to(const QString& url) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = "{}";
    return request;
}

class HostileAnswers : public ::testing::Test {
  protected:
    void TearDown() override { stop = true; }

    // Returns the answer and prints how long it took.
    HttpResponse post(CurlHttpClient& client, const char* path, qint64* elapsed_ms = nullptr) {
        QElapsedTimer clock;
        clock.start();
        HttpResponse response = client.post(post_to(fake.base_url() + QLatin1String(path)));
        std::printf("[ figures  ] %s: %s after %lld ms, %lld bytes kept\n", path,
                    response.failed() ? response.failure_text.toUtf8().constData() : "answer",
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(response.body.size()));
        if (elapsed_ms != nullptr) {
            *elapsed_ms = clock.elapsed();
        }
        return response;
    }

    // Before the server, so it outlives the server's threads, which stop only when the fixture goes.
    std::atomic<bool> stop{false};
    FakeHttpServer fake;
};

TEST_F(HostileAnswers, HundredMegabytesEndAtTheCapWithoutKeepingThem) {
    // Static: the server goes on writing it after the client has hung up and the test body has ended.
    static const std::string block(1024 * 1024, 'x');
    fake.server().Post("/huge", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
            if (stop || offset >= 100 * block.size()) {
                sink.done();
                return true;
            }
            return sink.write(block.data(), block.size());
        });
    });
    fake.start();
    CurlHttpClient client;
    const HttpResponse response = post(client, "/huge");
    EXPECT_EQ(response.failure, HttpResponse::Failure::TooLarge) << response.failure_text.toStdString();
    EXPECT_FALSE(response.failure_text.isEmpty());
    EXPECT_TRUE(response.body.isEmpty());
}

TEST_F(HostileAnswers, AnAnswerThatNeverFinishesEndsAtTheAnswerLimit) {
    fake.server().Post("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
            // One byte at a time, each well inside the wait limit, for as long as someone listens.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return !stop && sink.write("[", 1);
        });
    });
    fake.start();
    CurlHttpClient client({.connect_timeout_s = 2, .data_timeout_s = 2, .answer_timeout_s = 3});
    qint64 elapsed_ms = 0;
    const HttpResponse response = post(client, "/trickle", &elapsed_ms);
    EXPECT_EQ(response.failure, HttpResponse::Failure::Timeout) << response.failure_text.toStdString();
    EXPECT_EQ(response.failure_text,
              QStringLiteral("Zeitüberschreitung: Die Antwort war nach 3 Sekunden nicht vollständig"));
    EXPECT_LT(elapsed_ms, 10000);
}

// What the controller and the proxy API send is passed on as bytes; whatever reads it as text or JSON
// gets it unchanged, and the JSON reader copes with the worst of it.
TEST_F(HostileAnswers, InvalidUtf8AndDeepJsonComeBackAsSentAndParseWithoutHarm) {
    const std::string invalid = "{\"error\": \"\xff\xfe\xc3\x28 kaputt\"}";
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    fake.server().Post("/invalid", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(invalid, "application/json");
    });
    fake.server().Post("/deep", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(deep, "application/json");
    });
    fake.start();
    CurlHttpClient client;
    const HttpResponse bad = post(client, "/invalid");
    ASSERT_FALSE(bad.failed());
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.body.toStdString(), invalid);
    EXPECT_FALSE(nlohmann::ordered_json::accept(bad.body.toStdString()));

    const HttpResponse nested = post(client, "/deep");
    ASSERT_FALSE(nested.failed());
    ASSERT_EQ(nested.body.size(), static_cast<qsizetype>(deep.size()));
    const nlohmann::ordered_json parsed =
        nlohmann::ordered_json::parse(nested.body.toStdString(), nullptr, false);
    EXPECT_TRUE(parsed.is_array());
}

}  // namespace
