/*
 * Provides the common ground for tests of publishing: a fake proxy API, a fake tunnel, a scripted
 * tool runner, a temporary folder for the log and a snapshot with the agent's identity. channel()
 * joins these into what the publishing code works with, using a real HTTP client that talks to the
 * fake API. Afterwards a test reads the log back, either as whole messages or shortened to their
 * forms when just the sequence of steps matters.
 */
#pragma once

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <memory>

#include "fakes/fake_proxy_api.h"
#include "fakes/fake_tunnel_service.h"
#include "fakes/scripted_tool_runner.h"
#include "platform/http_client.h"
#include "publish/instance_sync.h"
#include "support/qstring_printer.h"
#include "support/test_files.h"

// A proxy API on 127.0.0.1 reached through a running tunnel whose pings are answered, and a registered
// agent.
class PublishFixture : public testing::Test {
  protected:
    // The member initialisers have run by now, so tunnel already points to an object.
    PublishFixture() { tunnel->running = true; }

    // Each call builds a new channel around the same http, tunnel and runner objects and the same
    // log path, so repeated calls add to one history.
    ProxyChannel channel() const {
        return {ProxyTarget{api.host(), api.port()}, http, tunnel, runner,
                ProxyLog(dir.filePath(QStringLiteral("logs/proxy-api.log")))};
    }
    QString log_path() const { return dir.filePath(QStringLiteral("logs/proxy-api.log")); }
    // The log's messages without their timestamps; a value spanning lines continues without one.
    QStringList log_messages() const {
        QStringList messages;
        for (const QString& line : read_lines(log_path())) {
            messages << (line.startsWith(QLatin1Char('[')) ? line.mid(line.indexOf(QStringLiteral("] ")) + 2)
                                                           : line);
        }
        return messages;
    }
    // The first word or two of each message, which name the line's form.
    QStringList log_forms() const {
        QStringList forms;
        for (const QString& message : log_messages()) {
            const QStringList words = message.split(QLatin1Char(' '));
            // "HTTP" and "POST" lines are cut to one word because their second word is not part of
            // the form; "CONNECTIVITY ping host=..." becomes "CONNECTIVITY ping".
            forms << (words.value(0) == QStringLiteral("HTTP") || words.value(0) == QStringLiteral("POST")
                          ? words.value(0)
                          : words.mid(0, 2).join(QLatin1Char(' ')));
        }
        return forms;
    }

    // An instance with a subdomain, its webroot derived from the name: "shop" gives
    // "instances/shop". The port is the same for each one, so a test that needs different ports
    // must set them.
    static Instance published(const QString& name, const QString& subdomain) {
        Instance inst;
        inst.name = name;
        inst.webroot = QStringLiteral("instances/") + name;
        inst.port = 8181;
        inst.proxy_subdomain = subdomain;
        return inst;
    }

    QTemporaryDir dir;
    FakeProxyApi api;
    std::shared_ptr<FakeTunnelService> tunnel = std::make_shared<FakeTunnelService>();
    std::shared_ptr<ScriptedToolRunner> runner = std::make_shared<ScriptedToolRunner>();
    std::shared_ptr<HttpClient> http = std::make_shared<CurlHttpClient>();
    PublishSnapshot snapshot{QStringLiteral("agent-1"), QStringLiteral("token-1"),
                             QStringLiteral("10.66.0.7")};
};
