#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

struct HttpRequest {
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;  // name, value
    QByteArray body;
};

struct HttpResponse {
    // None: an answer came (any status). Otherwise no usable answer; failure_text says why.
    enum class Failure { None, Connect, Timeout, Tls, TooLarge, Other };

    Failure failure = Failure::None;
    QString failure_text;
    int status = 0;
    QString reason;  // the status line's reason phrase; empty when the server sent none (HTTP/2)
    QByteArray body;

    bool failed() const { return failure != Failure::None; }
};

// The seam for remote calls: the controller and the proxy API are reached through it, tests answer
// with fakes. post blocks until the answer is complete and may be called from any thread.
class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual HttpResponse post(const HttpRequest& request) = 0;
};

struct HttpLimits {
    int connect_timeout_s = 6;
    // The longest time without a single byte coming in, once connected.
    int data_timeout_s = 6;
    // The longest a whole exchange may take: a server that sends a byte now and then would otherwise
    // keep the caller waiting without end.
    int answer_timeout_s = 30;
    // A larger answer is a failure.
    qint64 max_answer_bytes = 1024 * 1024;
};

// libcurl. Redirects are not followed and no proxy is used; https is verified against the system's
// trusted roots with the host name checked.
class CurlHttpClient : public HttpClient {
  public:
    explicit CurlHttpClient(HttpLimits limits = {}, QString extra_ca_file = {});

    HttpResponse post(const HttpRequest& request) override;

  private:
    HttpLimits limits_;
    // One more certificate authority trusted beside the system's, for tests with their own CA.
    QString extra_ca_file_;
};
