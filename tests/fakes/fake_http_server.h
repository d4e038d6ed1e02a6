#pragma once

#include <httplib.h>

#include <QString>
#include <memory>
#include <thread>

// A cpp-httplib server on 127.0.0.1 at a free port, plain or with the test certificate for "localhost"
// (signed by tests/fakes/certs/test-ca.pem). Register handlers on server(), then start(); the destructor
// stops it.
class FakeHttpServer {
  public:
    enum class Tls { Off, On };

    explicit FakeHttpServer(Tls tls = Tls::Off);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    httplib::Server& server() { return *server_; }
    void start();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT", or "https://{host}:PORT" with TLS.
    QString base_url(const QString& host = QStringLiteral("127.0.0.1")) const;

    static QString test_ca_file();
    // Whether this build's cpp-httplib can serve https (the Windows cross build has no OpenSSL).
    static constexpr bool tls_available() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        return true;
#else
        return false;
#endif
    }

  private:
    Tls tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
int refused_port();
