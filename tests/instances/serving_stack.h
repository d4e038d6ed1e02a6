#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "instances/caddy_firewall.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "php/opcache.h"
#include "platform/tool_runner.h"
#include "settings/port_probe.h"
#include "support/qstring_printer.h"
#include "support/require_runtime.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"
#include "support/unowned.h"

// Loopback HTTP for the serving tests.
struct HttpReply {
    int status = 0;  // 0: no HTTP answer
    QByteArray body;
    QString error;
    QMap<QByteArray, QByteArray> headers;  // by lower-case name
};

inline HttpReply http_get(const QString& url, int timeout_ms = 10000) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeout_ms);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
    }
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        result.headers.insert(name.toLower(), value);
    }
    return result;
}

// Sends count requests with up to `parallel` in flight; gives the status of each (0 for no answer).
inline QList<int> http_get_many(const QString& url, int count, int parallel) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QList<int> statuses;
    int started = 0;
    QEventLoop loop;
    std::function<void()> start_one = [&] {
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(10000);
        QNetworkReply* reply = manager.get(request);
        ++started;
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            statuses.append(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            reply->deleteLater();
            if (started < count) {
                start_one();
            } else if (statuses.size() == count) {
                loop.quit();
            }
        });
    };
    for (int i = 0; i < qMin(parallel, count); ++i) {
        start_one();
    }
    loop.exec();
    return statuses;
}

// Sends count requests at once and waits for every answer, in the order they were sent.
inline QList<HttpReply> http_get_at_once(const QString& url, int count) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    QEventLoop loop;
    int finished = 0;
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(10000);
        replies.emplace_back(manager.get(request));
        QObject::connect(replies.back().get(), &QNetworkReply::finished, &loop, [&] {
            if (++finished == count) {
                loop.quit();
            }
        });
    }
    loop.exec();
    QList<HttpReply> results;
    for (const auto& reply : replies) {
        results.append({reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                        reply->readAll(),
                        reply->errorString(),
                        {}});
    }
    return results;
}

inline bool accepts_connection(const QString& host, int port) {
    QTcpSocket socket;
    socket.connectToHost(host, static_cast<quint16>(port));
    return socket.waitForConnected(1000);
}

// A port on 127.0.0.1 that was free a moment ago.
inline int free_loopback_port() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Linux: processes whose command line has an argument equal to arg (/proc scan), to prove that none is left.
// With environment_entry ("NAME=value") only those whose environment holds it: other runs on the same
// machine start the same programs with the same arguments.
inline QList<qint64> processes_with_argument(const QString& arg, const QString& environment_entry = {}) {
    QList<qint64> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!numeric || !cmdline.open(QIODevice::ReadOnly)) {
            continue;
        }
        if (!cmdline.readAll().split('\0').contains(arg.toUtf8())) {
            continue;
        }
        QFile environment("/proc/" + entry + "/environ");
        if (environment_entry.isEmpty() ||
            (environment.open(QIODevice::ReadOnly) &&
             environment.readAll().split('\0').contains(environment_entry.toUtf8()))) {
            pids.append(pid);
        }
    }
    return pids;
}

// Linux: whether this process holds a listening TCP socket on the port (/proc/net/tcp against its own
// descriptors). Unlike a connection probe it does not count a port that a test running beside this one
// holds, as the pool's own tests do from the first FastCGI port on.
// Linux: the inodes of this process's sockets.
inline QSet<QByteArray> own_socket_inodes() {
    QSet<QByteArray> own_sockets;
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray target = QFile::encodeName(QFile::symLinkTarget("/proc/self/fd/" + fd));
        const qsizetype start = target.indexOf("socket:[");
        if (start >= 0) {
            own_sockets.insert(target.mid(start + 8, target.indexOf(']', start) - start - 8));
        }
    }
    return own_sockets;
}

// Linux: whether this process holds a listening Unix socket bound to the file (/proc/net/unix).
inline bool this_process_listens_on_file(const QString& file) {
    const QSet<QByteArray> own_sockets = own_socket_inodes();
    QFile table("/proc/net/unix");
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Num, RefCount, Protocol, Flags (00010000: accepts connections), Type, St, Inode, Path.
        if (fields.size() > 7 && fields[3] == "00010000" && fields[7] == QFile::encodeName(file) &&
            own_sockets.contains(fields[6])) {
            return true;
        }
    }
    return false;
}

// The pool's worker takes connections: on the pool's socket file, or on the worker's port.
inline bool worker_accepts(const PhpWorkerPool& pool, int index, const WorkerProcess& worker) {
    const QString file = pool.fcgi_socket_path(index);
    if (file.isEmpty()) {
        return accepts_connection("127.0.0.1", worker.port());
    }
    QLocalSocket socket;
    socket.connectToServer(file);
    return socket.waitForConnected(1000);
}

inline bool this_process_listens_on(int port) {
    const QSet<QByteArray> own_sockets = own_socket_inodes();
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray local_port = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl, local address, remote address, state (0A: listening), ..., inode at index 9.
        if (fields.size() > 9 && fields[1].endsWith(local_port) && fields[3] == "0A" &&
            own_sockets.contains(fields[9])) {
            return true;
        }
    }
    return false;
}

inline int count_of(const QString& text, const QString& pattern) {
    return static_cast<int>(text.count(QRegularExpression(pattern)));
}

// A provisioned application directory with the OPcache block in place, a worker pool and a Caddy for it,
// all stopped again after each test, whatever happened.
class ServingStack : public ::testing::Test {
  protected:
    virtual FcgiListening listening() const { return platform_fcgi_listening(); }

    void SetUp() override {
        REQUIRE_RUNTIME(app);
        ensure_opcache_config(app.layout());
        pool = std::make_unique<PhpWorkerPool>(app.layout(), port_is_free, listening());
        caddy = std::make_unique<LocalCaddyServer>(app.layout(), instances, *pool, unowned(firewall),
                                                   unowned(runner));
    }

    void TearDown() override {
        if (pool) {
            for (int index : keys()) {
                pool->_stop_php_cgi_workers(index);
            }
        }
        if (caddy) {
            caddy->reload_or_stop_local_caddy();
        }
        caddy.reset();
        pool.reset();
    }

    QList<int> keys() const {
        QList<int> result;
        for (const auto& [index, workers] : pool->instance_workers()) {
            result.append(index);
        }
        return result;
    }

    // Appends an instance on a free loopback port that serves the sample web root.
    int add_instance(const QString& name) {
        Instance inst;
        inst.name = name;
        inst.host = QStringLiteral("127.0.0.1");
        inst.port = free_loopback_port();
        inst.webroot = QStringLiteral("instances/anwendung/www");
        instances.append(inst);
        return static_cast<int>(instances.size()) - 1;
    }

    // What the instance-control start does: the pool, then Caddy.
    void start_instance(int index) {
        pool->_start_php_cgi_workers(index, instances[index]);
        caddy->ensure_local_caddy_running();
    }

    QString url(int index, const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(instances[index].port).arg(path);
    }

    QList<qint64> worker_pids(int index) const { return pool->worker_pids(index); }

    TempAppDir app{TempAppDir::Runtime::Provisioned};
    QList<Instance> instances;
    NoCaddyFirewall firewall;
    ProcessToolRunner runner;
    std::unique_ptr<PhpWorkerPool> pool;
    std::unique_ptr<LocalCaddyServer> caddy;
};

// The same stack once with each form that starts a php-cgi per worker: the per-port form is the one
// Windows uses. The form with one parent that forks the workers (this platform's otherwise) has its own
// tests, since its workers are no processes of the pool's.
class ServingStackEachListening : public ServingStack, public ::testing::WithParamInterface<FcgiListening> {
  protected:
    FcgiListening listening() const override { return GetParam(); }
};

inline std::string listening_name(const ::testing::TestParamInfo<FcgiListening>& info) {
    return info.param == FcgiListening::SharedSocket ? "SharedSocket" : "PortPerWorker";
}

#ifdef Q_OS_WIN
#define EACH_LISTENING ::testing::Values(FcgiListening::PortPerWorker)
#else
#define EACH_LISTENING ::testing::Values(FcgiListening::SharedSocket, FcgiListening::PortPerWorker)
#endif
#define INSTANTIATE_FOR_EACH_LISTENING(fixture) \
    INSTANTIATE_TEST_SUITE_P(, fixture, EACH_LISTENING, listening_name)

// The PID the sample index.php prints ("... antwortet (Prozess 1234).").
inline qint64 answering_pid(const QByteArray& body) {
    static const QRegularExpression pid(QStringLiteral("Prozess (\\d+)"));
    const auto match = pid.match(QString::fromUtf8(body));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}
