/*
 * Builds a small VPN test network out of ip and wg commands and takes it down again. The
 * constructor fixes the names, checks privileges and tools, clears leftovers of dead runs, then
 * creates the namespaces, the veth pair and the server's wireguard-go, in that order. The first
 * failing step writes problem_, which also decides whether the fixture is ready. Later calls reach
 * into the namespaces by name, and teardown relies on the same names, so it can run after a set-up
 * that stopped anywhere.
 */
#include "support/wireguard_netns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include "platform/atomic_text_file.h"
#include "support/netns_commands.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// The patterns in remove_stale_runs() spell these prefixes out again, so a change here must be
// made there too, or leftovers are no longer found.
const QString NAMESPACE_PREFIX = QStringLiteral("vlt-");
// Linux allows 15 characters for an interface name; this prefix, one letter for the role and the
// seven-character suffix make 11.
const QString LINK_PREFIX = QStringLiteral("vlt");
const QString SOCKET_DIR = QStringLiteral("/var/run/wireguard");

}  // namespace

WireGuardNetns::WireGuardNetns() : suffix_(next_run_suffix()) {
    server_ns_ = NAMESPACE_PREFIX + QStringLiteral("server-") + suffix_;
    agent_ns_ = NAMESPACE_PREFIX + QStringLiteral("agent-") + suffix_;
    server_veth_ = LINK_PREFIX + QStringLiteral("s") + suffix_;
    agent_veth_ = LINK_PREFIX + QStringLiteral("a") + suffix_;
    server_wg_ = LINK_PREFIX + QStringLiteral("w") + suffix_;
    agent_tunnel_ = LINK_PREFIX + QStringLiteral("c") + suffix_;
    problem_ = missing_privilege();
    if (problem_.isEmpty()) {
        problem_ = missing_tool();
    }
    // Cleans up at once what a partial set-up created. Teardown does not touch problem_, so the
    // reason survives it.
    if (problem_.isEmpty() && !set_up()) {
        tear_down();
    }
}

WireGuardNetns::~WireGuardNetns() {
    // After a failed set-up this is a second pass; the results of its commands are ignored, so
    // things already gone do not matter.
    tear_down();
}

QString WireGuardNetns::missing_privilege() {
    return missing_netns_privilege();
}

QString WireGuardNetns::missing_tool() {
    return missing_netns_tool({"wg", "wg-quick", "wireguard-go", "ping", "curl"});
}

QString WireGuardNetns::server_endpoint() const {
    return SERVER_UNDERLAY_IP + QLatin1Char(':') + QString::number(SERVER_PORT);
}

ToolResult WireGuardNetns::run_in_server(const QStringList& command, int timeout_ms) {
    return run_command(ip_tool(), QStringList{"netns", "exec", server_ns_} + command, timeout_ms);
}

ToolResult WireGuardNetns::run_in_agent(const QStringList& command, int timeout_ms) {
    return run_command(ip_tool(), QStringList{"netns", "exec", agent_ns_} + command, timeout_ms);
}

bool WireGuardNetns::in_server_namespace(const std::function<void()>& fn) {
    return on_thread_in_namespace(server_ns_, fn);
}

bool WireGuardNetns::add_peer(const QString& public_key, const QString& overlay_ip) {
    return run_in_server({"wg", "set", server_wg_, "peer", public_key, "allowed-ips", overlay_ip + "/32"})
               .exit_code == 0;
}

void WireGuardNetns::stop_server_wireguard() {
    if (!server_wireguard_) {
        return;
    }
    // Asks first and kills after three seconds without an exit.
    server_wireguard_->terminate();
    if (!server_wireguard_->waitForFinished(3000)) {
        server_wireguard_->kill();
        server_wireguard_->waitForFinished(2000);
    }
    server_wireguard_.reset();
    // A killed wireguard-go cannot remove its control socket itself, so the file is deleted here
    // in either case.
    QFile::remove(SOCKET_DIR + QLatin1Char('/') + server_wg_ + QStringLiteral(".sock"));
}

QStringList WireGuardNetns::generate_key_pair() {
    const ToolResult secret = run_command(QStringLiteral("wg"), {QStringLiteral("genkey")});
    const QString private_key = secret.standard_output.trimmed();
    if (secret.exit_code != 0 || private_key.isEmpty()) {
        return {};
    }
    // The private key goes in through standard input, which is where wg pubkey reads it, and so
    // stays out of the process list.
    const ToolResult pub =
        run_command(QStringLiteral("wg"), {QStringLiteral("pubkey")}, 15000, private_key.toLatin1());
    const QString public_key = pub.standard_output.trimmed();
    if (pub.exit_code != 0 || public_key.isEmpty()) {
        return {};
    }
    return {private_key, public_key};
}

bool WireGuardNetns::step(const QStringList& command, const QString& what) {
    const ToolResult result = run_command(ip_tool(), command);
    // Exit code 0 alone is not enough: the command must also have started and ended within its
    // time limit.
    if (result.started && !result.timed_out && result.exit_code == 0) {
        return true;
    }
    problem_ = QStringLiteral("%1 failed (%2)").arg(what, describe_outcome(result));
    return false;
}

bool WireGuardNetns::set_up() {
    // Comes before anything is created, so names left by a dead process whose id has been reused
    // less the counter are out of the way where that id is free again.
    remove_stale_runs();
    if (!dir_.isValid()) {
        problem_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QString server_cidr = SERVER_UNDERLAY_IP + QStringLiteral("/24");
    const QString agent_cidr = AGENT_UNDERLAY_IP + QStringLiteral("/24");
    // The veth ends are created inside the namespaces, so they never exist in the root namespace.
    if (!step({"netns", "add", server_ns_}, "creating the server namespace") ||
        !step({"netns", "add", agent_ns_}, "creating the agent namespace") ||
        !step({"link", "add", server_veth_, "netns", server_ns_, "type", "veth", "peer", "name", agent_veth_,
               "netns", agent_ns_},
              "creating the veth pair") ||
        !step({"-n", server_ns_, "link", "set", "lo", "up"}, "lo up (server)") ||
        !step({"-n", agent_ns_, "link", "set", "lo", "up"}, "lo up (agent)") ||
        !step({"-n", server_ns_, "addr", "add", server_cidr, "dev", server_veth_},
              "server underlay address") ||
        !step({"-n", agent_ns_, "addr", "add", agent_cidr, "dev", agent_veth_}, "agent underlay address") ||
        !step({"-n", server_ns_, "link", "set", server_veth_, "up"}, "server veth up") ||
        !step({"-n", agent_ns_, "link", "set", agent_veth_, "up"}, "agent veth up")) {
        return false;
    }
    // Before any traffic: without a default route nothing from the agent can leave the two namespaces.
    problem_ = default_route_problem(agent_ns_);
    if (!problem_.isEmpty()) {
        return false;
    }
    return start_server_wireguard();
}

bool WireGuardNetns::start_server_wireguard() {
    const QStringList keys = generate_key_pair();
    if (keys.size() != 2) {
        problem_ = QStringLiteral("wg genkey / wg pubkey failed");
        return false;
    }
    server_public_key_ = keys[1];
    const QString key_file = dir_.filePath(QStringLiteral("server.key"));
    // wg set takes the private key as a file path, not as a value, so the key must be on disk
    // before the interface is configured below.
    write_file_atomically(key_file, keys[0].toLatin1() + '\n', true);

    const QString log = dir_.filePath(QStringLiteral("wireguard-go.log"));
    server_wireguard_ = std::make_unique<QProcess>();
    server_wireguard_->setProcessChannelMode(QProcess::MergedChannels);
    // The output goes to a file so that the failure text below can quote it.
    server_wireguard_->setStandardOutputFile(log);
    // ip netns exec replaces itself with wireguard-go, so the process id is wireguard-go's.
    server_wireguard_->start(ip_tool(), {"netns", "exec", server_ns_, "wireguard-go", "-f", server_wg_});
    if (!server_wireguard_->waitForStarted(5000)) {
        problem_ = QStringLiteral("wireguard-go did not start: ") + server_wireguard_->errorString();
        return false;
    }
    const QString socket = SOCKET_DIR + QLatin1Char('/') + server_wg_ + QStringLiteral(".sock");
    // A started process does not yet mean a usable interface: wg configures wireguard-go through
    // this socket. The loop looks every 20 ms and still waits at 5000, so it gives up at 5020,
    // after about five seconds of sleeping.
    for (int waited = 0; !QFileInfo::exists(socket); waited += 20) {
        if (waited > 5000 || server_wireguard_->state() == QProcess::NotRunning) {
            QFile file(log);
            file.open(QIODevice::ReadOnly);
            problem_ =
                QStringLiteral("wireguard-go made no control socket: ") + QString::fromUtf8(file.readAll());
            return false;
        }
        QThread::msleep(20);
    }
    // The key and port are set before the link comes up, so the interface goes into service
    // already configured. The && stops at the first failure and keeps that step's text in
    // problem_.
    return step({"netns", "exec", server_ns_, "wg", "set", server_wg_, "listen-port",
                 QString::number(SERVER_PORT), "private-key", key_file},
                "configuring the server interface") &&
           step({"-n", server_ns_, "addr", "add", SERVER_OVERLAY_IP + QStringLiteral("/24"), "dev",
                 server_wg_},
                "server overlay address") &&
           step({"-n", server_ns_, "link", "set", server_wg_, "up"}, "server interface up");
}

void WireGuardNetns::tear_down() {
    // The server process goes first, while its namespace still has a name. The agent's interface
    // must likewise be deleted before its namespace, because ip -n needs the namespace to reach
    // it.
    stop_server_wireguard();
    // The agent's wireguard-go (started by wg-quick) ends when its interface and control socket go.
    run_command(ip_tool(), {"-n", agent_ns_, "link", "delete", agent_tunnel_}, 5000);
    QFile::remove(SOCKET_DIR + QLatin1Char('/') + agent_tunnel_ + QStringLiteral(".sock"));
    // Deleting a namespace removes the interfaces inside it, the veth ends included.
    run_command(ip_tool(), {"netns", "delete", agent_ns_}, 5000);
    run_command(ip_tool(), {"netns", "delete", server_ns_}, 5000);
}

void WireGuardNetns::remove_stale_runs() {
    const ToolResult list = run_command(ip_tool(), {"netns", "list"});
    // The list may add an id after the name, as in "vlt-agent-0010920 (id: 3)". The match ends at
    // the word boundary, so captured(0) is the bare name to delete and captured(2) the suffix
    // "0010920".
    static const QRegularExpression stale_namespace(
        QStringLiteral("^vlt-(server|agent)-([0-9a-f]{6}[0-9a-z])\\b"));
    for (const QString& line : list.standard_output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stale_namespace.match(line.trimmed());
        // Names of runs still alive, this process included, are left alone.
        if (match.hasMatch() && left_by_a_dead_run(match.captured(2))) {
            run_command(ip_tool(), {"netns", "delete", match.captured(0)}, 5000);
        }
    }
    // The letters w and c are those of the server's interface and the agent's tunnel; the veth
    // ends have no control socket.
    static const QRegularExpression stale_socket(QStringLiteral("^vlt[wc]([0-9a-f]{6}[0-9a-z])\\.sock$"));
    // Qt lists sockets as system entries, so QDir::Files alone would miss them.
    for (const QString& name : QDir(SOCKET_DIR).entryList(QDir::System | QDir::Files)) {
        const QRegularExpressionMatch match = stale_socket.match(name);
        if (match.hasMatch() && left_by_a_dead_run(match.captured(1))) {
            QFile::remove(SOCKET_DIR + QLatin1Char('/') + name);
        }
    }
}
