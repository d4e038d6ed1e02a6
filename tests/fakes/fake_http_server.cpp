/*
 * Runs a cpp-httplib server on a thread of its own for the length of a test. The constructor picks
 * the plain or the TLS server and throws when that one is unusable. start() binds in the calling
 * thread and hands only the accept loop to the new thread; the destructor ends that loop and
 * joins. base_url() needs start() first, since the port is known only then.
 */
#include "fakes/fake_http_server.h"

#include <QTcpServer>
#include <chrono>
#include <stdexcept>

namespace {

QString cert_path(const QString& name) {
    return QStringLiteral(APPSERVER_SOURCE_DIR "/tests/fakes/certs/") + name;
}

}  // namespace

FakeHttpServer::FakeHttpServer(Tls tls, const QString& certificate) : tls_(tls) {
    if (tls == Tls::On) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        const QByteArray pem = cert_path(certificate + QStringLiteral(".pem")).toLocal8Bit();
        const QByteArray key = cert_path(certificate + QStringLiteral(".key")).toLocal8Bit();
        server_ = std::make_unique<httplib::SSLServer>(pem.constData(), key.constData());
#else
        Q_UNUSED(certificate);
        throw std::runtime_error("test server without TLS: cpp-httplib was built without OpenSSL");
#endif
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // A TLS server whose certificate or key could not be loaded shows up here, not as an exception
    // from its constructor.
    if (!server_->is_valid()) {
        throw std::runtime_error("test server could not be set up");
    }
}

FakeHttpServer::~FakeHttpServer() {
    // The accept loop returns only once it is told to stop, so joining first would wait forever.
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FakeHttpServer::start(const QString& host, int port) {
    const std::string address = host.toStdString();
    if (port == 0) {
        port_ = server_->bind_to_any_port(address);
    } else {
        // A failed bind becomes -1, so that one check below covers both ways of binding.
        port_ = server_->bind_to_port(address, port) ? port : -1;
    }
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
        .arg(tls_ == Tls::On ? QStringLiteral("https") : QStringLiteral("http"), host,
             QString::number(port_));
}

QString FakeHttpServer::test_ca_file() {
    return cert_path(QStringLiteral("test-ca.pem"));
}

QString FakeHttpServer::vpn_server_ca_file() {
    return cert_path(QStringLiteral("vpn-server-ca.pem"));
}

int refused_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), as a closed QTcpServer reports port 0.
    const int port = probe.serverPort();
    probe.close();
    return port;
}
