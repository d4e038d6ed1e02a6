/*
 * Sends real requests with CurlHttpClient to a server inside the test process and checks how each
 * outcome is reported. Any complete HTTP answer, including 403 and 500, counts as an answer with
 * status, reason and body; trouble on the way is a failure with a kind and a text. Each test
 * registers its handlers first, then starts the server and posts. Time and size limits are set far
 * below what the handlers deliver, so the limit is certain to be hit.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "fakes/fake_http_server.h"
#include "support/qstring_printer.h"

namespace {

// The two headers are the ones SendsTheBodyAndTheGivenHeaders looks for on the server's side.
HttpRequest post_to(const QString& url, const QByteArray& body = "{}") {
    HttpRequest request;
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"X-Agent-Token", "geheim"}};
    request.body = body;
    return request;
}

struct StatusCase {
    const char* name;
    int status;
    std::string body;
    const char* reason;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpClientStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpClientStatusTest, AnyStatusIsAnAnswerWithReasonAndBody) {
    const StatusCase& c = GetParam();
    FakeHttpServer fake;
    fake.server().Post("/x", [&](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        res.set_content(c.body, "text/plain");
    });
    fake.start();
    CurlHttpClient client;
    const HttpResponse response = client.post(post_to(fake.base_url() + "/x"));
    // failed() is about the transfer and not the status, so it has to be false for the 403 and 500
    // rows too.
    ASSERT_FALSE(response.failed()) << response.failure_text.toStdString();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, QString::fromLatin1(c.reason));
    EXPECT_EQ(response.body.toStdString(), c.body);
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpClientStatusTest,
                         ::testing::Values(StatusCase{"Ok", 200, R"({"ok": true})", "OK"},
                                           StatusCase{"Created", 201, "angelegt", "Created"},
                                           StatusCase{"EmptyBody", 200, "", "OK"},
                                           StatusCase{"Forbidden", 403, "kein Zutritt", "Forbidden"},
                                           StatusCase{"ServerError", 500, "kaputt", "Internal Server Error"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, SendsTheBodyAndTheGivenHeaders) {
    FakeHttpServer fake;
    // The handler runs on a thread of the server while the test reads seen on its own.
    std::mutex mutex;
    httplib::Request seen;
    fake.server().Post("/api", [&](const httplib::Request& req, httplib::Response& res) {
        const std::lock_guard lock(mutex);
        seen = req;
        res.set_content("{}", "application/json");
    });
    fake.start();
    CurlHttpClient client;
    ASSERT_FALSE(client.post(post_to(fake.base_url() + "/api", R"({"a": "\u00e4"})")).failed());
    const std::lock_guard lock(mutex);
    // The raw string holds a backslash and five more characters, not an ä; the client must pass
    // the bytes on without decoding them.
    EXPECT_EQ(seen.body, R"({"a": "\u00e4"})");
    EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(seen.get_header_value("X-Agent-Token"), "geheim");
    // With an Expect header a client may hold the body back until the server tells it to go on,
    // which costs a round trip or a wait.
    EXPECT_FALSE(seen.has_header("Expect"));
}

class HttpClientTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!FakeHttpServer::tls_available()) {
            // Skipping in SetUp also keeps the test body from running, so fake is never used while
            // it is still null.
            GTEST_SKIP() << "the test server of this build cannot serve https";
        }
        fake = std::make_unique<FakeHttpServer>(FakeHttpServer::Tls::On);
        fake->server().Post("/x", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("sicher", "text/plain");
        });
        fake->start();
    }
    std::unique_ptr<FakeHttpServer> fake;
};

TEST_F(HttpClientTlsTest, CertificateOfTheTestAuthorityForTheRightNameIsAccepted) {
    CurlHttpClient client({}, FakeHttpServer::test_ca_file());
    const HttpResponse response = client.post(post_to(fake->base_url("localhost") + "/x"));
    ASSERT_FALSE(response.failed()) << response.failure_text.toStdString();
    EXPECT_EQ(response.body, "sicher");
}

TEST_F(HttpClientTlsTest, WrongHostNameIsRefused) {
    // The authority is trusted just as in the accepted case; the address in place of localhost is
    // the sole difference, so the refusal must come from the name check.
    CurlHttpClient client({}, FakeHttpServer::test_ca_file());
    const HttpResponse response = client.post(post_to(fake->base_url("127.0.0.1") + "/x"));
    EXPECT_EQ(response.failure, HttpResponse::Failure::Tls) << response.failure_text.toStdString();
}

TEST_F(HttpClientTlsTest, UnknownAuthorityIsRefused) {
    // Here the name is right and no authority file is given, which leaves the unknown issuer as
    // the reason for the refusal.
    CurlHttpClient client;
    const HttpResponse response = client.post(post_to(fake->base_url("localhost") + "/x"));
    EXPECT_EQ(response.failure, HttpResponse::Failure::Tls) << response.failure_text.toStdString();
    EXPECT_TRUE(response.body.isEmpty());
}

TEST(HttpClientTest, AnswerSlowerThanTheDataLimitTimesOut) {
    FakeHttpServer fake;
    fake.server().Post("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        res.set_content("{}", "application/json");
    });
    fake.start();
    // The server keeps silent for three seconds against a data limit of one. Limits not named here
    // keep their defaults.
    CurlHttpClient client({.connect_timeout_s = 1, .data_timeout_s = 1});
    const HttpResponse response = client.post(post_to(fake.base_url() + "/slow"));
    EXPECT_EQ(response.failure, HttpResponse::Failure::Timeout) << response.failure_text.toStdString();
    EXPECT_FALSE(response.failure_text.isEmpty());
}

TEST(HttpClientTest, AnswersAboveTheCapFailWithAndWithoutALength) {
    FakeHttpServer fake;
    // One byte above the cap of 1000, so a check that is off by one would let it pass.
    const std::string big(1001, 'x');
    fake.server().Post("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "text/plain");
    });
    fake.server().Post("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            // Eleven pieces of 100 bytes make 1100. A chunked answer announces no length, so the
            // client can notice the excess only by counting what arrives.
            for (int i = 0; i < 11; ++i) {
                sink.write(big.data(), 100);
            }
            sink.done();
            return true;
        });
    });
    fake.server().Post("/exact", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big.substr(0, 1000), "text/plain");
    });
    fake.start();
    CurlHttpClient client({.max_answer_bytes = 1000});
    for (const char* path : {"/sized", "/chunked"}) {
        const HttpResponse response = client.post(post_to(fake.base_url() + path));
        EXPECT_EQ(response.failure, HttpResponse::Failure::TooLarge) << path;
        // A body that grew too large is dropped as a whole; callers never get the first 1000 bytes
        // as if they were the answer.
        EXPECT_TRUE(response.body.isEmpty()) << path;
    }
    // Exactly 1000 bytes still pass: the cap itself is allowed.
    EXPECT_EQ(client.post(post_to(fake.base_url() + "/exact")).body.size(), 1000);
}

TEST(HttpClientTest, RefusedPortIsAConnectFailure) {
    CurlHttpClient client;
    const HttpResponse response =
        client.post(post_to(QStringLiteral("http://127.0.0.1:%1/x").arg(refused_port())));
    // A refused connection has its own kind, so callers can tell it from a server that accepted
    // and then stayed silent.
    EXPECT_EQ(response.failure, HttpResponse::Failure::Connect);
    EXPECT_FALSE(response.failure_text.isEmpty());
}

TEST(HttpClientTest, UsableFromSeveralThreadsAtOnce) {
    FakeHttpServer fake;
    fake.server().Post("/x", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    fake.start();
    // One client is shared by all four threads on purpose; a client per thread would not show
    // whether post can overlap with itself.
    CurlHttpClient client;
    std::vector<std::thread> threads;
    std::atomic<int> answered = 0;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (client.post(post_to(fake.base_url() + "/x")).status == 200) {
                ++answered;
            }
        });
    }
    for (std::thread& thread : threads) {
        // Joined before the count is read, and before the client and the server that the threads
        // use by reference go away.
        thread.join();
    }
    EXPECT_EQ(answered, 4);
}

}  // namespace
