#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <map>

#include "fakes/fake_http_server.h"
#include "publish/proxy_reachability.h"

// A gateway program started from a test: its own gateway.ini and state folder in a temporary directory,
// the overlay on the loopback (127.0.0.0/16 with the gateway at 127.0.0.254, so the first agent gets
// 127.0.0.1, the address the test's own requests come from) and both APIs on free loopback ports.
class ServedGateway {
  public:
    struct Run {
        int exit_code = -1;
        QString out;
        QString err;
    };

    ServedGateway() : controller_port_(refused_port()), proxy_port_(refused_port()) {
        QFile ini(config_path());
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral(
                      "[gateway]\noverlay_subnet = 127.0.0.0/16\npublic_endpoint = vpn.example.org:51820\n"
                      "public_domain = example.org\ncontroller_listen = 127.0.0.1:%1\n"
                      "proxy_api_listen = 127.0.0.254:%2\nstate_dir = %3\nheartbeat_interval = 10\n"
                      "[wireguard]\naddress = 127.0.0.254/16\n[edge]\ntls = off\n")
                      .arg(controller_port_)
                      .arg(proxy_port_)
                      .arg(state_dir())
                      .toUtf8());
    }
    ~ServedGateway() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    QString config_path() const { return dir_.filePath(QStringLiteral("gateway.ini")); }
    QString state_dir() const { return dir_.filePath(QStringLiteral("state")); }
    QString controller_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(controller_port_); }
    QString proxy_api_url() const { return QStringLiteral("http://127.0.0.254:%1").arg(proxy_port_); }
    int controller_port() const { return controller_port_; }
    int proxy_api_port() const { return proxy_port_; }

    // Starts `serve` with the recording hub and waits until both APIs accept connections.
    void start() {
        process_.setProgram(QStringLiteral(RECORDED_HUB_GATEWAY));
        process_.setArguments({QStringLiteral("--config"), config_path(), QStringLiteral("serve")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        while (!accepts(QStringLiteral("127.0.0.1"), controller_port_) ||
               !accepts(QStringLiteral("127.0.0.254"), proxy_port_)) {
            ASSERT_EQ(process_.state(), QProcess::Running) << "the gateway ended at its start";
            ASSERT_LT(waited.elapsed(), 30000) << "the gateway's APIs did not come up";
            QThread::msleep(50);
        }
    }
    // kill -9: no chance to finish anything.
    void kill_hard() {
        process_.kill();
        ASSERT_TRUE(process_.waitForFinished(10000));
    }
    // SIGTERM, as systemd stops it; returns the exit code.
    int terminate() {
        process_.terminate();
        EXPECT_TRUE(process_.waitForFinished(10000));
        return process_.exitCode();
    }

    // The real program's command line on this gateway's config.
    Run command(const QStringList& arguments) const {
        QProcess cli;
        cli.start(QStringLiteral(GATEWAY_EXE),
                  QStringList{QStringLiteral("--config"), config_path()} + arguments);
        EXPECT_TRUE(cli.waitForFinished(30000));
        return {cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput()),
                QString::fromUtf8(cli.readAllStandardError())};
    }
    // A second `serve` on the same config, run to its end.
    Run serve_again() const {
        QProcess second;
        second.start(QStringLiteral(RECORDED_HUB_GATEWAY),
                     {QStringLiteral("--config"), config_path(), QStringLiteral("serve")});
        EXPECT_TRUE(second.waitForFinished(30000));
        return {second.exitCode(), QString::fromUtf8(second.readAllStandardOutput()),
                QString::fromUtf8(second.readAllStandardError())};
    }
    QString add_token(const QStringList& options = {}) const {
        const Run run = command(QStringList{QStringLiteral("token"), QStringLiteral("add")} + options);
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        return run.out.trimmed();
    }

    // The hub's peers as the recording hub last wrote them: public key -> overlay address.
    std::map<QString, QString> peers() const {
        QFile file(state_dir() + QStringLiteral("/recorded-peers"));
        std::map<QString, QString> peers;
        if (!file.open(QIODevice::ReadOnly)) {
            return peers;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2) {
                peers[QString::fromLatin1(parts[0])] = QString::fromLatin1(parts[1]);
            }
        }
        return peers;
    }

  private:
    static bool accepts(const QString& host, int port) {
        return tcp_connect_error(host, port, 500).isEmpty();
    }

    QTemporaryDir dir_;
    int controller_port_;
    int proxy_port_;
    QProcess process_;
};
