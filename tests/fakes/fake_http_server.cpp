#include "fakes/fake_http_server.h"

#include <QTcpServer>
#include <chrono>
#include <stdexcept>

namespace {

QString cert_path(const char* name) {
    return QStringLiteral(APPSERVER_SOURCE_DIR "/tests/fakes/certs/") + QLatin1String(name);
}

}  // namespace

FakeHttpServer::FakeHttpServer(Tls tls) : tls_(tls) {
    if (tls == Tls::On) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        server_ = std::make_unique<httplib::SSLServer>(cert_path("localhost.pem").toLocal8Bit().constData(),
                                                       cert_path("localhost.key").toLocal8Bit().constData());
#else
        throw std::runtime_error("test server without TLS: cpp-httplib was built without OpenSSL");
#endif
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) {
        throw std::runtime_error("test server could not be set up");
    }
}

FakeHttpServer::~FakeHttpServer() {
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FakeHttpServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("test server could not bind");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a server that already runs.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QString FakeHttpServer::base_url(const QString& host) const {
    return QStringLiteral("%1://%2:%3")
        .arg(tls_ == Tls::On ? QStringLiteral("https") : QStringLiteral("http"), host, QString::number(port_));
}

QString FakeHttpServer::test_ca_file() {
    return cert_path("test-ca.pem");
}

int refused_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}
