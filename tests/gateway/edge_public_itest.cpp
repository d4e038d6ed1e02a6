// The public edge against the real parts: the gateway program with its Caddy in a namespace of its own,
// visitors in an "internet" namespace that reaches only the gateway's public ports, and the instance as
// a PHP page on the gateway namespace's loopback, which stands for the agents' overlay (127.0.0.0/16).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <functional>
#include <iostream>
#include <memory>

#include "config/gateway_config.h"
#include "gateway/edge_network.h"
#include "gateway/edge_websocket_echo.h"
#include "store/sqlite_gateway_store.h"
#include "support/require_namespaces.h"
#include "support/require_runtime.h"

namespace {

// Goes into public_domain of both configurations. Several tests and the websocket request spell
// out full names such as shop-one.edge.test, so those have to change with it.
const QString DOMAIN = QStringLiteral("edge.test");
// Used for the PHP server's listen address and, through the default argument of publish, for the
// stored route, so the two agree unless a test passes its own port.
const QString INSTANCE_PORT = QStringLiteral("18081");
// Limits each polling wait. It is checked only between attempts, so a visit begun just before the
// 20 seconds are up can still add curl's own 15.
constexpr int WAIT_MS = 20000;

// The namespaces' tools and what the edge runs: Caddy, the instance's PHP, the visitor's curl.
#define REQUIRE_EDGE_NAMESPACES() \
    REQUIRE_NAMESPACES(missing_netns_tool({"wg", "wireguard-go", "ping", "caddy", "php", "curl"}))

const char* const INSTANCE_PAGE = R"(<?php
header('Content-Type: text/plain; charset=utf-8');
echo 'HOST=', $_SERVER['HTTP_HOST'] ?? '', "\n";
echo 'PROTO=', $_SERVER['HTTP_X_FORWARDED_PROTO'] ?? '', "\n";
echo 'FOR=', $_SERVER['HTTP_X_FORWARDED_FOR'] ?? '', "\n";
echo 'REMOTE=', $_SERVER['REMOTE_ADDR'], "\n";
echo 'BODY=', strlen(file_get_contents('php://input')), "\n";
)";

struct Answer {
    // curl prints 000 as the code when no response came, which parses to 0, so a failed connection
    // never looks like a status a test waits for.
    int status = 0;
    QString body;
    QString failure;  // curl's own complaint when no answer came
};

// Sets up the network, the instance's page, the configuration and the store, but starts no
// process. A test first writes its agents and routes to the store, starts instances and gateway
// itself, and then polls, because a started process does not yet mean a served route. Store
// changes made while the gateway runs are expected to reach visitors without a restart.
class PublicEdge : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_EDGE_NAMESPACES();
        ASSERT_TRUE(net_.ready()) << net_.problem().toStdString();
        ASSERT_TRUE(QDir().mkpath(www()));
        QFile page(www() + QStringLiteral("/index.php"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(INSTANCE_PAGE);
        page.close();
        QFile ini(config_path());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(config_text().toUtf8());
        ini.close();
        // Reads back the file the gateway gets by --config, so the test's store takes its database
        // path, overlay and gateway address from the same source. The file therefore has to be
        // written before this line.
        config_ = load_gateway_config(config_path().toStdString());
        store_ = std::make_unique<SqliteGatewayStore>(config_.database_path(),
                                                      AddressPool{config_.overlay, config_.gateway_address});
        TokenRecord token;
        token.hash = "edge-test";
        token_id_ = store_->add_token(token);
    }

    // The gateway on the loopback overlay with the recording hub; the instances on the same loopback.
    virtual QString config_text() const {
        return QStringLiteral(
                   "[gateway]\noverlay_subnet = 127.0.0.0/16\npublic_endpoint = vpn.example.org:51820\n"
                   "public_domain = %1\ncontroller_listen = 127.0.0.1:18080\n"
                   "proxy_api_listen = 127.0.0.254:18090\nstate_dir = %2\nheartbeat_interval = 10\n"
                   "[wireguard]\naddress = 127.0.0.254/16\n"
                   "[edge]\ntls = internal\nmax_body_mb = 5\ndial_timeout = 2\n")
            .arg(DOMAIN, state_dir());
    }
    // The program, the instance's side and config_text belong together: the gateway must be able
    // to reach overlay addresses on the side where the instances run. start_gateway and
    // start_instance ask for them at the time of the call.
    virtual QString gateway_program() const { return QStringLiteral(RECORDED_HUB_GATEWAY); }
    virtual GatewayNamespaces::Side instance_side() const { return GatewayNamespaces::Side::Gateway; }

    // GoogleTest calls this even after a failed or skipped SetUp, so gateway_ may still be null
    // and instances_ empty. The processes end here, before the members' destructors delete the
    // namespaces they run in.
    void TearDown() override {
        stop_gateway();
        for (auto& instance : instances_) {
            instance->kill();
            instance->waitForFinished(5000);
        }
    }

    QString www() const { return dir_.filePath(QStringLiteral("www")); }
    QString config_path() const { return dir_.filePath(QStringLiteral("gateway.ini")); }
    QString state_dir() const { return dir_.filePath(QStringLiteral("state")); }
    // The file exists only once Caddy has made its local CA. Until then HTTPS visits fail with
    // status 0, which the polling helpers take as one more reason to try again.
    QString ca_root() const {
        return state_dir() + QStringLiteral("/caddy/data/pki/authorities/local/root.crt");
    }

    void start_gateway() {
        gateway_ = std::make_unique<QProcess>();
        gateway_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // "ip netns exec" replaces itself with the command it runs, so the process id and the
        // signals of this QProcess belong to the gateway itself. caddy_pid and the kill tests
        // depend on that.
        gateway_->start(ip_tool(), {"netns", "exec", net_.gateway_namespace(), gateway_program(), "--config",
                                    config_path(), "serve"});
        // Tells only that the process was launched. A fatal assertion in a helper also leaves just
        // the helper, so the calling test goes on to its next check.
        ASSERT_TRUE(gateway_->waitForStarted(10000));
    }
    void stop_gateway() {
        // Covers a test that never started the gateway and one whose gateway has already ended. A
        // running one gets 15 seconds to shut down in order before it is killed.
        if (gateway_ && gateway_->state() != QProcess::NotRunning) {
            gateway_->terminate();
            if (!gateway_->waitForFinished(15000)) {
                gateway_->kill();
                gateway_->waitForFinished(5000);
            }
        }
    }

    // The instance of the agent at this overlay address.
    void start_instance(const QString& overlay_ip) {
        auto instance = std::make_unique<QProcess>();
        // PHP can bind only to an address that exists in the namespace. On the loopback overlay
        // that holds from the start; with the tunnel fixture, tunnel_up has to come first.
        instance->start(ip_tool(), {"netns", "exec", net_.namespaces.namespace_name(instance_side()), "php",
                                    "-S", overlay_ip + ":" + INSTANCE_PORT, "-t", www()});
        ASSERT_TRUE(instance->waitForStarted(10000));
        instances_.push_back(std::move(instance));
    }

    // An agent with a heartbeat now and its published route; returns the agent's overlay address.
    std::string publish(const std::string& agent_id, const std::string& key, const std::string& subdomain,
                        int port = INSTANCE_PORT.toInt()) {
        const AgentRecord agent = store_->register_agent(agent_id, key, token_id_, "host");
        // Nothing repeats this heartbeat during a test, so a step that comes more than three
        // intervals of 10 seconds later needs a fresh one.
        heartbeat(agent_id, now());
        // "Shop" is the name under which remove_route later finds this route; visitors know it
        // only by the subdomain.
        store_->put_route({subdomain, agent_id, "Shop", port, "http"});
        return agent.overlay_ip;
    }
    // The time is a parameter so that a test can make an agent look silent by writing an old
    // heartbeat instead of sleeping. It is a void function of its own because ASSERT_TRUE cannot
    // be used in publish, which returns a value.
    void heartbeat(const std::string& agent_id, std::int64_t at) {
        ASSERT_TRUE(store_->record_heartbeat({agent_id, at, true, "", "test"}));
    }
    static std::int64_t now() { return QDateTime::currentSecsSinceEpoch(); }

    // A visitor's request: curl in the internet namespace, the name resolved to the gateway, the test
    // CA trusted.
    Answer visit(const QString& url, const QStringList& extra = {}) {
        const QString host = QUrl(url).host();
        // Pinning the name for ports 443 and 80 replaces DNS, while the TLS server name and the
        // Host header stay those of the URL. The extra arguments follow the defaults because curl
        // lets the last -w win, which the redirect check uses.
        const QStringList arguments =
            QStringList{"curl",       "-sS",
                        "--max-time", "15",
                        "--cacert",   ca_root(),
                        "--resolve",  host + ":443:" + EdgeNetwork::GATEWAY_PUBLIC_IP,
                        "--resolve",  host + ":80:" + EdgeNetwork::GATEWAY_PUBLIC_IP,
                        "-w",         "\n%{http_code}"} +
            extra + QStringList{url};
        const ToolResult result = net_.run_in_internet(arguments);
        Answer answer;
        // The status is what follows the last newline. A page ending in "BODY=0\n" arrives as
        // "BODY=0\n\n200", which gives status 200 and a body that keeps its own final newline.
        // With no output at all cut is -1, and the result is status 0 and an empty body.
        const qsizetype cut = result.standard_output.lastIndexOf(u'\n');
        answer.status = result.standard_output.mid(cut + 1).trimmed().toInt();
        answer.body = result.standard_output.left(std::max<qsizetype>(cut, 0));
        answer.failure = result.standard_error.trimmed();
        return answer;
    }
    Answer visit_shop(const QString& subdomain, const QStringList& extra = {}) {
        return visit(QStringLiteral("https://%1.%2/").arg(subdomain, DOMAIN), extra);
    }

    // Polls until the answer fits; returns how long that took, or -1 after WAIT_MS.
    qint64 wait_for(const QString& subdomain, const std::function<bool(const Answer&)>& fits, Answer* last) {
        // On a timeout *last still holds the final attempt, so the caller's failure message can
        // show what the edge answered instead. Callers test for a result of at least 0.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < WAIT_MS) {
            *last = visit_shop(subdomain);
            if (fits(*last)) {
                return waited.elapsed();
            }
            QThread::msleep(50);
        }
        return -1;
    }
    qint64 wait_for_status(const QString& subdomain, int status, Answer* last) {
        return wait_for(
            subdomain, [status](const Answer& answer) { return answer.status == status; }, last);
    }

    // The gateway's Caddy: its child process.
    pid_t caddy_pid() const {
        const pid_t gateway = static_cast<pid_t>(gateway_->processId());
        // The children file of a task lists only processes which that one thread created, and the
        // gateway may start Caddy from any of its threads, so all of them are searched.
        for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(gateway))
                                       .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(gateway).arg(task));
            if (children.open(QIODevice::ReadOnly)) {
                for (const QByteArray& pid : children.readAll().split(' ')) {
                    // The list ends with a space, which leaves an empty piece after the split.
                    // Comparing the exe link picks Caddy out from other children; with no match
                    // the result is -1, as between a crash and the restart.
                    if (!pid.trimmed().isEmpty() &&
                        QFile::symLinkTarget(
                            QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(pid.trimmed())))
                            .endsWith(QStringLiteral("/caddy"))) {
                        return static_cast<pid_t>(pid.trimmed().toInt());
                    }
                }
            }
        }
        return -1;
    }

    // Members are destroyed in reverse order: instances and gateway first, then the store, then
    // the namespaces, and last the directory that holds the configuration, state and page. A new
    // member that uses one of these belongs below it.
    QTemporaryDir dir_;
    EdgeNetwork net_;
    GatewayConfig config_;
    std::unique_ptr<SqliteGatewayStore> store_;
    std::int64_t token_id_ = 0;
    std::unique_ptr<QProcess> gateway_;
    std::vector<std::unique_ptr<QProcess>> instances_;
};

// Two different keys for agents that are only registered. Tests with a real tunnel use
// agent_key_pair instead, because they also need the private half.
const std::string KEY_A = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string KEY_B = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

TEST_F(PublicEdge, APublishedInstanceAnswersOverHttpsWithThePublicHeaders) {
    const std::string overlay_ip = publish("agent-1", KEY_A, "shop-one");
    start_instance(QString::fromStdString(overlay_ip));
    start_gateway();
    Answer answer;
    // This first wait also covers Caddy's start and the making of its CA, so the checks after it
    // can visit once without polling.
    ASSERT_GE(wait_for_status(QStringLiteral("shop-one"), 200, &answer), 0)
        << answer.status << " " << answer.failure.toStdString() << answer.body.toStdString();
    EXPECT_TRUE(answer.body.contains(QStringLiteral("HOST=shop-one.edge.test\n")))
        << answer.body.toStdString();
    EXPECT_TRUE(answer.body.contains(QStringLiteral("PROTO=https\n")));
    EXPECT_TRUE(answer.body.contains(QStringLiteral("FOR=") + EdgeNetwork::INTERNET_CLIENT_IP + "\n"));

    // A visitor's own forwarding header does not become the client address the instance sees.
    answer = visit_shop(QStringLiteral("shop-one"), {"-H", "X-Forwarded-For: 203.0.113.9"});
    EXPECT_TRUE(answer.body.contains(QStringLiteral("FOR=") + EdgeNetwork::INTERNET_CLIENT_IP + "\n"))
        << answer.body.toStdString();

    // The second -w replaces the default one, so the output is the redirect target, a newline and
    // the code. visit therefore returns the target as the body, and -o drops the real page. curl
    // does not follow the redirect without -L.
    answer = visit(QStringLiteral("http://shop-one.edge.test/seite?x=1"),
                   {"-o", "/dev/null", "-w", "%{redirect_url}\n%{http_code}"});
    EXPECT_EQ(answer.status, 308);
    EXPECT_TRUE(answer.body.contains(QStringLiteral("https://shop-one.edge.test/seite?x=1")))
        << answer.body.toStdString();

    // A 404 rather than 0 means that even for a name nobody published the TLS handshake succeeds
    // with a certificate curl accepts.
    answer = visit_shop(QStringLiteral("shop-two"));
    EXPECT_EQ(answer.status, 404) << answer.failure.toStdString();

    // Uploads up to the limit pass whole; one over it is refused.
    QFile upload(dir_.filePath(QStringLiteral("upload.bin")));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    // 4 MiB are 4194304 bytes, the number expected in BODY below. That is under the limit whether
    // 5 MB is taken as 5000000 or 5242880 bytes.
    upload.write(QByteArray(4 * 1024 * 1024, 'x'));
    upload.close();
    answer = visit_shop(QStringLiteral("shop-one"), {"--data-binary", "@" + upload.fileName()});
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.contains(QStringLiteral("BODY=4194304\n"))) << answer.body.toStdString();
    ASSERT_TRUE(upload.open(QIODevice::Append));
    // Appended to the first 4 MiB this makes 6291456 bytes, over the limit by either reading of 5
    // MB.
    upload.write(QByteArray(2 * 1024 * 1024, 'x'));
    upload.close();
    answer = visit_shop(QStringLiteral("shop-one"), {"--data-binary", "@" + upload.fileName()});
    EXPECT_EQ(answer.status, 413);
    EXPECT_TRUE(answer.body.contains(QStringLiteral("höchstens 5 MB"))) << answer.body.toStdString();

    // The certificate ask answers on the gateway's loopback only.
    const auto ask = [this](const QString& name) {
        // The page is discarded, so the standard output is the bare status code and can be
        // compared as text.
        return net_
            .run_in_gateway({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                             QStringLiteral("http://127.0.0.1:8091/caddy-ask?domain=") + name})
            .standard_output;
    };
    EXPECT_EQ(ask(QStringLiteral("shop-one.edge.test")), QStringLiteral("200"));
    EXPECT_EQ(ask(QStringLiteral("shop-two.edge.test")), QStringLiteral("404"));
    // Without -f curl exits with 0 for any HTTP answer, a 404 included. A non-zero code thus
    // demands that the visitor gets no HTTP answer at all from this port.
    EXPECT_NE(net_.run_in_internet({"curl", "-s", "--max-time", "5",
                                    QStringLiteral("http://%1:8091/caddy-ask?domain=shop-one.edge.test")
                                        .arg(EdgeNetwork::GATEWAY_PUBLIC_IP)})
                  .exit_code,
              0);

    // The gateway keeps running, so the route has to disappear from the live edge. The time
    // printed below includes the polling pause and curl's own run.
    ASSERT_TRUE(store_->remove_route("agent-1", "Shop"));
    const qint64 gone = wait_for_status(QStringLiteral("shop-one"), 404, &answer);
    ASSERT_GE(gone, 0) << answer.status;
    std::cout << "[ figures ] unregister to 404: " << gone << " ms" << std::endl;
}

TEST_F(PublicEdge, AnOfflineAgentGetsTheUnreachablePageAndComesBackByItself) {
    const std::string overlay_ip = publish("agent-1", KEY_A, "shop-one");
    start_instance(QString::fromStdString(overlay_ip));
    start_gateway();
    Answer answer;
    ASSERT_GE(wait_for_status(QStringLiteral("shop-one"), 200, &answer), 0) << answer.failure.toStdString();

    // Checks the text as well as the status, since a bare 502 would not show that the visitor gets
    // the page meant for this case.
    const auto unreachable = [](const Answer& seen) {
        return seen.status == 502 &&
               seen.body.contains(QStringLiteral("Diese Seite ist gerade nicht erreichbar"));
    };
    // No heartbeat for three intervals.
    heartbeat("agent-1", now() - 31);
    // The instance still runs, so only the agent's silence can cause this: 31 seconds is just past
    // 3 times the configured 10.
    ASSERT_GE(wait_for(QStringLiteral("shop-one"), unreachable, &answer), 0)
        << answer.status << answer.body.toStdString();
    heartbeat("agent-1", now());
    ASSERT_GE(wait_for_status(QStringLiteral("shop-one"), 200, &answer), 0) << answer.status;

    // The agent is online but its instance does not answer.
    instances_.front()->kill();
    instances_.front()->waitForFinished(5000);
    QElapsedTimer asked;
    asked.start();
    // Asked once without polling: the very first visitor after the instance's end has to get the
    // page, although the agent's heartbeat still counts as recent.
    answer = visit_shop(QStringLiteral("shop-one"));
    EXPECT_TRUE(unreachable(answer)) << answer.status << answer.body.toStdString();
    std::cout << "[ figures ] unreachable instance answered in " << asked.elapsed() << " ms" << std::endl;
    // The new process is appended, so instances_.front() remains the killed one from here on.
    start_instance(QString::fromStdString(overlay_ip));
    ASSERT_GE(wait_for_status(QStringLiteral("shop-one"), 200, &answer), 0) << answer.status;
}

TEST_F(PublicEdge, ARestartOfCaddyOrOfTheGatewayRestoresEveryRoute) {
    // Both PHP servers listen on the same port in the same namespace, which works only because the
    // two agents get different overlay addresses.
    start_instance(QString::fromStdString(publish("agent-1", KEY_A, "shop-one")));
    start_instance(QString::fromStdString(publish("agent-2", KEY_B, "shop-two")));
    start_gateway();
    Answer answer;
    for (const QString& shop : {QStringLiteral("shop-one"), QStringLiteral("shop-two")}) {
        ASSERT_GE(wait_for_status(shop, 200, &answer), 0)
            << shop.toStdString() << answer.failure.toStdString();
    }

    const pid_t caddy = caddy_pid();
    ASSERT_GT(caddy, 0);
    // SIGKILL leaves Caddy no chance to save or tidy anything, so the 200s below must come from a
    // process the gateway started and gave the routes again.
    ASSERT_EQ(::kill(caddy, SIGKILL), 0);
    for (const QString& shop : {QStringLiteral("shop-one"), QStringLiteral("shop-two")}) {
        ASSERT_GE(wait_for_status(shop, 200, &answer), 0)
            << shop.toStdString() << answer.failure.toStdString();
    }
    EXPECT_NE(caddy_pid(), caddy);

    // kill -9 of the gateway takes its Caddy along; the next start serves the stored routes again.
    const pid_t second_caddy = caddy_pid();
    gateway_->kill();
    ASSERT_TRUE(gateway_->waitForFinished(10000));
    QElapsedTimer waited;
    waited.start();
    // Signal 0 delivers nothing and only tests whether the process exists. Caddy is not a child of
    // the test and cannot be waited for, hence the polling; it has to be gone before the next
    // start, which needs the same public ports.
    while (::kill(second_caddy, 0) == 0 && waited.elapsed() < WAIT_MS) {
        QThread::msleep(50);
    }
    EXPECT_NE(::kill(second_caddy, 0), 0) << "Caddy outlived its gateway";
    start_gateway();
    for (const QString& shop : {QStringLiteral("shop-one"), QStringLiteral("shop-two")}) {
        ASSERT_GE(wait_for_status(shop, 200, &answer), 0)
            << shop.toStdString() << answer.failure.toStdString();
        EXPECT_TRUE(answer.body.contains(QStringLiteral("HOST=") + shop + ".edge.test\n"));
    }
}

TEST_F(PublicEdge, AMissingCaddyEndsTheStartWithAGermanMessage) {
    QFile ini(config_path());
    ASSERT_TRUE(ini.open(QIODevice::Append));
    // The line lands in the [edge] section because that is the last one in config_text. A section
    // added after it there would catch this key instead.
    ini.write("caddy = /nonexistent/caddy\n");
    ini.close();
    // Not started through start_gateway, which forwards the error channel to the test's own
    // output; here the message has to be captured.
    QProcess gateway;
    gateway.start(ip_tool(), {"netns", "exec", net_.gateway_namespace(), gateway_program(), "--config",
                              config_path(), "serve"});
    ASSERT_TRUE(gateway.waitForFinished(30000));
    EXPECT_EQ(gateway.exitCode(), 2);
    const QString err = QString::fromUtf8(gateway.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("Fehler: Caddy wurde nicht gefunden: /nonexistent/caddy")))
        << err.toStdString();
}

// A websocket client's conversation over TLS: the upgrade, and once the 101 has come, a message. Runs
// in the internet namespace; returns everything the edge sent back.
QByteArray websocket_exchange(EdgeNetwork& net, const QString& ca_root) {
    QByteArray received;
    net.in_internet([&] {
        // Created inside the function so that its descriptor is opened on the thread that has
        // joined the internet namespace, which is also the thread a Qt socket has to be used from.
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(ca_root));
        socket.setSslConfiguration(tls);
        // Connects to the address directly and passes the name separately, for SNI and the
        // certificate check, so no DNS is needed.
        socket.connectToHostEncrypted(EdgeNetwork::GATEWAY_PUBLIC_IP, 443, QStringLiteral("chat.edge.test"));
        if (!socket.waitForEncrypted(10000)) {
            // This text does not begin with "HTTP/1.1", so the calling test takes it as a sign to
            // try again.
            received = "no TLS: " + socket.errorString().toUtf8();
            return;
        }
        // The accept value the test expects is computed from this Sec-WebSocket-Key, so the two
        // can only change together.
        socket.write(
            "GET /socket HTTP/1.1\r\nHost: chat.edge.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        // Reads up to the blank line that ends the response head. A timeout or a closed connection
        // ends the loop too, and the caller then judges whatever has arrived.
        while (!received.contains("\r\n\r\n") && socket.waitForReadyRead(10000)) {
            received += socket.readAll();
        }
        // Plain bytes, not a websocket frame: the check is that the edge carries them unchanged
        // once the connection is upgraded.
        socket.write("bytes-after-the-upgrade");
        while (!received.contains("bytes-after-the-upgrade") && socket.waitForReadyRead(10000)) {
            received += socket.readAll();
        }
    });
    return received;
}

TEST_F(PublicEdge, AWebsocketUpgradePassesAndCarriesBytesBothWays) {
    const QString overlay_ip = QString::fromStdString(publish("agent-1", KEY_A, "chat", 18082));
    // Takes the place of the PHP instance, at the agent's overlay address and the port given to
    // publish; the two port numbers have to match.
    const WebSocketEcho echo(net_.gateway_namespace(), overlay_ip, 18082);
    ASSERT_TRUE(echo.listening());
    start_gateway();
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    // Tried until Caddy serves the route.
    do {
        QThread::msleep(100);
        // Any HTTP answer ends the loop, an error page included, and the check for the 101 then
        // fails and prints it.
        received = websocket_exchange(net_, ca_root());
    } while (!received.startsWith("HTTP/1.1") && waited.elapsed() < WAIT_MS);
    EXPECT_TRUE(received.startsWith("HTTP/1.1 101 Switching Protocols\r\n")) << received.toStdString();
    QByteArray accept;
    for (const QByteArray& line : received.split('\n')) {
        // Header names are case-insensitive, so the line is compared in lower case. trimmed() also
        // removes the carriage return left over from splitting at newlines.
        if (line.toLower().startsWith("sec-websocket-accept:")) {
            accept = line.mid(line.indexOf(':') + 1).trimmed();
        }
    }
    EXPECT_EQ(accept, QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    // endsWith requires the echoed bytes to follow the head directly, with nothing inserted before
    // them or added after them.
    EXPECT_TRUE(received.endsWith("\r\n\r\nbytes-after-the-upgrade")) << received.toStdString();
}

// The SPKI hashes of the local CA's root and intermediate, as Chromium takes them on its command line.
QString test_ca_spki_hashes(const QString& authority_dir, const QString& work_dir) {
    QStringList hashes;
    for (const QString& name : {QStringLiteral("root"), QStringLiteral("intermediate")}) {
        const QString key_pem = work_dir + "/" + name + ".pub.pem";
        const QString key_der = work_dir + "/" + name + ".pub.der";
        // openssl takes the public key out of the certificate and then turns it into DER; the
        // SHA-256 of those bytes in base64 is the form Chromium compares. If a step fails there is
        // no DER file and the list is one entry shorter, which the caller detects.
        run_command(QStringLiteral("openssl"), {"x509", "-in", authority_dir + "/" + name + ".crt", "-pubkey",
                                                "-noout", "-out", key_pem});
        run_command(QStringLiteral("openssl"),
                    {"pkey", "-pubin", "-in", key_pem, "-outform", "der", "-out", key_der});
        QFile der(key_der);
        if (der.open(QIODevice::ReadOnly)) {
            hashes << QString::fromLatin1(
                QCryptographicHash::hash(der.readAll(), QCryptographicHash::Sha256).toBase64());
        }
    }
    return hashes.join(u',');
}

TEST_F(PublicEdge, HeadlessChromiumLoadsThePublishedPage) {
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        // Where the runtime is required, a missing tool is a failure, so that a skipped test does
        // not pass unnoticed there.
        if (runtime_required()) {
            FAIL() << "chromium or openssl is not installed (scripts/install-deps.sh)";
        }
        GTEST_SKIP() << "chromium or openssl is not installed";
    }
    start_instance(QString::fromStdString(publish("agent-1", KEY_A, "shop-one")));
    start_gateway();
    Answer answer;
    ASSERT_GE(wait_for_status(QStringLiteral("shop-one"), 200, &answer), 0) << answer.failure.toStdString();

    const QString hashes =
        test_ca_spki_hashes(state_dir() + QStringLiteral("/caddy/data/pki/authorities/local"), dir_.path());
    // One comma means two hashes, root and intermediate.
    ASSERT_EQ(hashes.count(u','), 1) << hashes.toStdString();
    // Chromium honours the SPKI list only when a user data directory is given as well. This one is
    // new for each test and goes away with dir_.
    const QString profile = dir_.filePath(QStringLiteral("chromium-profile"));
    QStringList command = {"chromium",
                           "--headless",
                           "--disable-gpu",
                           "--no-first-run",
                           "--disable-background-networking",
                           "--disable-component-update",
                           "--disable-sync",
                           "--user-data-dir=" + profile,
                           "--host-resolver-rules=MAP shop-one.edge.test " + EdgeNetwork::GATEWAY_PUBLIC_IP,
                           "--ignore-certificate-errors-spki-list=" + hashes};
    // Chromium refuses to run as root with its sandbox on.
    if (::geteuid() == 0) {
        command << "--no-sandbox";
    }
    command << "--dump-dom"
            << "https://shop-one.edge.test/";
    const ToolResult result = net_.run_in_internet(command, 90000);
    ASSERT_EQ(result.exit_code, 0) << describe_outcome(result).toStdString();
    EXPECT_TRUE(result.standard_output.contains(QStringLiteral("HOST=shop-one.edge.test")))
        << result.standard_output.toStdString();
    EXPECT_TRUE(result.standard_output.contains(QStringLiteral("PROTO=https")));
}

// The same edge with the real gateway program: its WireGuard hub in the gateway namespace and the instance
// on the agent's machine, the agent namespace, reached only through the tunnel.
class PublicEdgeThroughTheTunnel : public PublicEdge {
  protected:
    static inline const QString OVERLAY_GATEWAY_IP = QStringLiteral("10.68.0.1");

    QString config_text() const override {
        // Port 51820 appears here as the public endpoint and the listen port and again as the peer
        // endpoint in tunnel_up, and all three have to agree.
        return QStringLiteral(
                   "[gateway]\noverlay_subnet = 10.68.0.0/24\npublic_endpoint = %1:51820\n"
                   "public_domain = %2\ncontroller_listen = 127.0.0.1:18080\nstate_dir = %3\n"
                   "heartbeat_interval = 10\n[wireguard]\ninterface = %4\nlisten_port = 51820\n"
                   "[edge]\ntls = internal\ndial_timeout = 2\n")
            .arg(GatewayNamespaces::GATEWAY_UNDERLAY_IP, DOMAIN, state_dir(),
                 net_.namespaces.link_name(QStringLiteral("w")));
    }
    QString gateway_program() const override { return QStringLiteral(GATEWAY_EXE); }
    GatewayNamespaces::Side instance_side() const override { return GatewayNamespaces::Side::Agent; }

    ToolResult in_agent(const QStringList& command) {
        return net_.namespaces.run_in(GatewayNamespaces::Side::Agent, command);
    }

    // The agent's end of the tunnel, as the manager's tunnel file makes it: wireguard-go, its key, the
    // gateway as the one peer for the overlay, the agent's overlay address.
    void tunnel_up(const QString& overlay_ip) {
        const QString tunnel = net_.namespaces.link_name(QStringLiteral("t"));
        const QString gateway_key = state_dir() + QStringLiteral("/wireguard.key");
        QElapsedTimer waited;
        waited.start();
        // The hub writes this key when the gateway runs, so start_gateway has to come before
        // tunnel_up.
        while (!QFile::exists(gateway_key) && waited.elapsed() < WAIT_MS) {
            QThread::msleep(50);
        }
        QFile key_file(gateway_key);
        ASSERT_TRUE(key_file.open(QIODevice::ReadOnly)) << "the hub made no key";
        const QString gateway_public =
            run_command(QStringLiteral("wg"), {"pubkey"}, 5000, key_file.readAll()).standard_output.trimmed();
        const QString agent_key = dir_.filePath(QStringLiteral("agent.key"));
        QFile agent_file(agent_key);
        ASSERT_TRUE(agent_file.open(QIODevice::WriteOnly));
        // wg reads a private key from a file, not from its arguments.
        agent_file.write(agent_private_.toLatin1() + "\n");
        agent_file.close();
        // The order matters: wireguard-go creates the interface the later steps configure. publish
        // gives the gateway the agent's key but no endpoint, so the agent has to speak first; the
        // one-second keepalive makes it do so although requests come only from the gateway's side.
        for (const QStringList& step :
             QList<QStringList>{{"wireguard-go", tunnel},
                                {"wg", "set", tunnel, "private-key", agent_key, "peer", gateway_public,
                                 "endpoint", GatewayNamespaces::GATEWAY_UNDERLAY_IP + ":51820", "allowed-ips",
                                 "10.68.0.0/24", "persistent-keepalive", "1"},
                                {"ip", "address", "add", overlay_ip + "/24", "dev", tunnel},
                                {"ip", "link", "set", tunnel, "up"}}) {
            const ToolResult result = in_agent(step);
            ASSERT_EQ(result.exit_code, 0)
                << step.join(u' ').toStdString() << ": " << describe_outcome(result).toStdString();
        }
    }
    // The overlay address and the peer settings go with the interface, so tunnel_up can build
    // everything anew under the same name.
    void tunnel_down() { in_agent({"ip", "link", "delete", net_.namespaces.link_name(QStringLiteral("t"))}); }

    // A key pair of the real wg: the agent's private key kept, the public key returned.
    std::string agent_key_pair() {
        // Has to run before tunnel_up, which writes this private key to the agent's key file.
        agent_private_ = run_command(QStringLiteral("wg"), {"genkey"}).standard_output.trimmed();
        return run_command(QStringLiteral("wg"), {"pubkey"}, 5000, agent_private_.toLatin1())
            .standard_output.trimmed()
            .toStdString();
    }

    QString agent_private_;
};

TEST_F(PublicEdgeThroughTheTunnel, ThePageComesFromTheAgentsMachineAndTheTunnelDownGivesTheUnreachablePage) {
    const QString overlay_ip = QString::fromStdString(publish("agent-1", agent_key_pair(), "shop-one"));
    start_gateway();
    tunnel_up(overlay_ip);
    start_instance(overlay_ip);
    Answer answer;
    ASSERT_GE(wait_for_status(QStringLiteral("shop-one"), 200, &answer), 0)
        << answer.status << " " << answer.failure.toStdString() << answer.body.toStdString();
    EXPECT_TRUE(answer.body.contains(QStringLiteral("HOST=shop-one.edge.test\n")))
        << answer.body.toStdString();
    EXPECT_TRUE(answer.body.contains(QStringLiteral("PROTO=https\n")));
    EXPECT_TRUE(answer.body.contains(QStringLiteral("FOR=") + EdgeNetwork::INTERNET_CLIENT_IP + "\n"));
    // The instance sees the gateway's overlay address: the request came through the tunnel.
    EXPECT_TRUE(answer.body.contains(QStringLiteral("REMOTE=") + OVERLAY_GATEWAY_IP + "\n"));

    tunnel_down();
    QElapsedTimer asked;
    asked.start();
    // The agent's record and its PHP server are untouched; only the way there is gone. The
    // dial_timeout of 2 seconds lies well under curl's 15, so the visitor gets the page instead of
    // a timeout.
    answer = visit_shop(QStringLiteral("shop-one"));
    EXPECT_EQ(answer.status, 502) << answer.failure.toStdString();
    EXPECT_TRUE(answer.body.contains(QStringLiteral("Diese Seite ist gerade nicht erreichbar")));
    std::cout << "[ figures ] tunnel down: the unreachable page after " << asked.elapsed() << " ms"
              << std::endl;

    // PHP is not started again: its listening socket outlives the removal of the address and can
    // be reached once the address is back.
    tunnel_up(overlay_ip);
    ASSERT_GE(wait_for_status(QStringLiteral("shop-one"), 200, &answer), 0) << answer.status;
}

}  // namespace
