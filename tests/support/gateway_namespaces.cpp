/*
 * Builds two network namespaces joined by a veth pair, runs commands and functions inside them,
 * and takes them down again. The constructor checks privilege and tools, clears what dead runs
 * left and does the set-up; the first failure lands in problem_, which ready() reads. run_tool_in
 * and in_namespace test that, and look for a default route again on each use, so one added after
 * set-up stops further runs. Teardown ignores the failure of single commands, so it can follow a
 * partial set-up and can run twice.
 */
#include "support/gateway_namespaces.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>

#include "support/netns_commands.h"
#include "support/process_probe.h"

#ifndef Q_OS_WIN
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// The patterns in tear_down and remove_stale_runs spell these prefixes out, so a change here has
// to be made there too.
const QString NAMESPACE_PREFIX = QStringLiteral("vgn-");
const QString LINK_PREFIX = QStringLiteral("vgn");
const QString SOCKET_DIR = QStringLiteral("/var/run/wireguard");

// The interface names in "ip -o link show" lines: "7: vgnw1a2b3c0@if6: <...> ...".
QStringList link_names(const QString& listing) {
    // The name stops at "@" because "@if6" only points to the peer and is not part of the device
    // name a later delete needs.
    static const QRegularExpression name(QStringLiteral("^\\d+: ([^:@ ]+)"));
    QStringList names;
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = name.match(line);
        if (match.hasMatch()) {
            names << match.captured(1);
        }
    }
    return names;
}

QList<qint64> pids_inside(const QString& network_namespace) {
    QList<qint64> pids;
    const ToolResult listing = run_command(ip_tool(), {"netns", "pids", network_namespace}, 5000);
    for (const QString& line : listing.standard_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 pid = line.trimmed().toLongLong(&ok);
        // kill() takes 0 and negative numbers as groups of processes, and 1 is the init process,
        // so none of these may reach end_processes.
        if (ok && pid > 1) {
            pids << pid;
        }
    }
    return pids;
}

// Asks with SIGTERM, looks every 50 ms for up to three seconds whether all have gone, then sends
// SIGKILL. An empty list returns at the first look, since none_of is true for it.
void end_processes(const QList<qint64>& pids) {
#ifndef Q_OS_WIN
    for (const qint64 pid : pids) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    for (int waited = 0; waited < 3000; waited += 50) {
        if (std::none_of(pids.begin(), pids.end(), process_exists)) {
            return;
        }
        QThread::msleep(50);
    }
    for (const qint64 pid : pids) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
#else
    Q_UNUSED(pids);
#endif
}

ToolResult refused(const QString& reason) {
    ToolResult result;
    result.error_text = reason;
    return result;
}

}  // namespace

GatewayNamespaces::GatewayNamespaces() : suffix_(next_run_suffix()) {
    gateway_ns_ = NAMESPACE_PREFIX + QStringLiteral("gateway-") + suffix_;
    agent_ns_ = NAMESPACE_PREFIX + QStringLiteral("agent-") + suffix_;
    gateway_veth_ = link_name(QStringLiteral("g"));
    agent_veth_ = link_name(QStringLiteral("a"));
    problem_ = missing_privilege();
    if (problem_.isEmpty()) {
        problem_ = missing_tool();
    }
    // set_up has left its reason in problem_ and tear_down does not clear it, so ready() stays
    // false after the clean-up.
    if (problem_.isEmpty() && !set_up()) {
        tear_down();
    }
}

GatewayNamespaces::~GatewayNamespaces() {
    tear_down();
}

QString GatewayNamespaces::missing_privilege() {
    return missing_netns_privilege();
}

QString GatewayNamespaces::missing_tool() {
    return missing_netns_tool({"wg", "wireguard-go", "ping"});
}

// Role "g" with suffix "1a2b3c0" gives "vgng1a2b3c0". The socket clean-up matches exactly one
// lower-case letter as the role, so sockets of longer roles would not be found.
QString GatewayNamespaces::link_name(const QString& role) const {
    return LINK_PREFIX + role + suffix_;
}

ToolResult GatewayNamespaces::run_in(Side side, const QStringList& command, int timeout_ms) {
    ToolRun run;
    // value(0) turns an empty command into an empty program name instead of reading out of range.
    run.program = command.value(0);
    run.arguments = command.mid(1);
    run.timeout_ms = timeout_ms;
    return run_tool_in(side, std::move(run));
}

ToolResult GatewayNamespaces::run_tool_in(Side side, ToolRun run) {
    if (!ready()) {
        return refused(QStringLiteral("the namespaces are not set up: ") + problem_);
    }
    const QString routes = default_route_problem();
    if (!routes.isEmpty()) {
        return refused(routes);
    }
    // ip netns exec replaces itself with the program, so the run's input, environment and exit code
    // are the program's.
    run.arguments = QStringList{"netns", "exec", namespace_name(side), run.program} + run.arguments;
    // Replaced only after the arguments are built, as they need the original program. "wg show"
    // for the agent becomes "ip netns exec vgn-agent-<suffix> wg show".
    run.program = ip_tool();
    return run_tool(run);
}

bool GatewayNamespaces::in_namespace(Side side, const std::function<void()>& fn) {
    return ready() && default_route_problem().isEmpty() && on_thread_in_namespace(namespace_name(side), fn);
}

QList<qint64> GatewayNamespaces::processes_inside(Side side) const {
    return pids_inside(namespace_name(side));
}

QString GatewayNamespaces::default_route_problem() const {
    for (const QString& network_namespace : {gateway_ns_, agent_ns_}) {
        // The :: picks the free function; the bare name would find this member, which takes no
        // argument.
        const QString problem = ::default_route_problem(network_namespace);
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    return {};
}

bool GatewayNamespaces::step(const QStringList& command, const QString& what) {
    const ToolResult result = run_command(ip_tool(), command);
    // A program that never started, a timeout and a non-zero exit code all count as a failed step.
    if (result.started && !result.timed_out && result.exit_code == 0) {
        return true;
    }
    problem_ = QStringLiteral("%1 failed (%2)").arg(what, describe_outcome(result));
    return false;
}

// The chain stops at the first step that fails, with its reason already in problem_. Namespaces
// come first because the veth command names both, and addresses need the veth ends to exist.
bool GatewayNamespaces::set_up() {
    remove_stale_runs();
    const QString gateway_cidr = GATEWAY_UNDERLAY_IP + QStringLiteral("/24");
    const QString agent_cidr = AGENT_UNDERLAY_IP + QStringLiteral("/24");
    // The veth ends are created inside the namespaces, so they never exist in the root namespace.
    if (!step({"netns", "add", gateway_ns_}, "creating the gateway namespace") ||
        !step({"netns", "add", agent_ns_}, "creating the agent namespace") ||
        !step({"link", "add", gateway_veth_, "netns", gateway_ns_, "type", "veth", "peer", "name",
               agent_veth_, "netns", agent_ns_},
              "creating the veth pair") ||
        !step({"-n", gateway_ns_, "link", "set", "lo", "up"}, "lo up (gateway)") ||
        !step({"-n", agent_ns_, "link", "set", "lo", "up"}, "lo up (agent)") ||
        !step({"-n", gateway_ns_, "addr", "add", gateway_cidr, "dev", gateway_veth_},
              "gateway underlay address") ||
        !step({"-n", agent_ns_, "addr", "add", agent_cidr, "dev", agent_veth_}, "agent underlay address") ||
        !step({"-n", gateway_ns_, "link", "set", gateway_veth_, "up"}, "gateway veth up") ||
        !step({"-n", agent_ns_, "link", "set", agent_veth_, "up"}, "agent veth up")) {
        return false;
    }
    // A default route found here makes the whole set-up fail, and the constructor then tears it
    // down.
    problem_ = default_route_problem();
    return problem_.isEmpty();
}

void GatewayNamespaces::tear_down() {
    empty_and_delete(agent_ns_);
    empty_and_delete(gateway_ns_);
    static const QRegularExpression own_socket(QStringLiteral("^vgn[a-z]%1\\.sock$").arg(suffix_));
    for (const QString& name : QDir(SOCKET_DIR).entryList(QDir::System | QDir::Files)) {
        if (own_socket.match(name).hasMatch()) {
            QFile::remove(SOCKET_DIR + QLatin1Char('/') + name);
        }
    }
}

// The namespace's name goes last: "ip -n" and "netns pids" find the namespace by it, so links and
// processes could not be reached afterwards.
void GatewayNamespaces::empty_and_delete(const QString& network_namespace) {
    // A wireguard-go daemon ends when its interface goes; it would keep a deleted namespace alive.
    const ToolResult links = run_command(ip_tool(), {"-n", network_namespace, "-o", "link", "show"}, 5000);
    for (const QString& link : link_names(links.standard_output)) {
        // The kernel does not let the loopback device be deleted; it goes with the namespace.
        if (link != QStringLiteral("lo")) {
            run_command(ip_tool(), {"-n", network_namespace, "link", "delete", "dev", link}, 5000);
        }
    }
    end_processes(pids_inside(network_namespace));
    run_command(ip_tool(), {"netns", "delete", network_namespace}, 5000);
}

void GatewayNamespaces::remove_stale_runs() {
    const ToolResult list = run_command(ip_tool(), {"netns", "list"});
    static const QRegularExpression stale_namespace(
        QStringLiteral("^vgn-(gateway|agent)-([0-9a-f]{6}[0-9a-z])\\b"));
    for (const QString& line : list.standard_output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stale_namespace.match(line.trimmed());
        // The listing may add an id after the name, so the pattern ends at a word boundary.
        // "vgn-agent-1a2b3c0 (id: 0)" gives "1a2b3c0" for the check and "vgn-agent-1a2b3c0" for
        // the delete.
        if (match.hasMatch() && left_by_a_dead_run(match.captured(2))) {
            empty_and_delete(match.captured(0));
        }
    }
    static const QRegularExpression stale_socket(QStringLiteral("^vgn[a-z]([0-9a-f]{6}[0-9a-z])\\.sock$"));
    // QDir::System is needed because sockets are not regular files and QDir::Files alone would
    // leave them out.
    for (const QString& name : QDir(SOCKET_DIR).entryList(QDir::System | QDir::Files)) {
        const QRegularExpressionMatch match = stale_socket.match(name);
        if (match.hasMatch() && left_by_a_dead_run(match.captured(1))) {
            QFile::remove(SOCKET_DIR + QLatin1Char('/') + name);
        }
    }
}
