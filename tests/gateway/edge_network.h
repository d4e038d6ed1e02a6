#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "support/gateway_namespaces.h"
#include "support/netns_commands.h"

// The gateway's namespaces (GatewayNamespaces: gateway and agent) and a third one that stands for the
// internet: joined to the gateway namespace by a veth pair of its own, no default route, so a client
// there reaches nothing but the gateway's public ports. Deleted with the object.
class EdgeNetwork {
  public:
    static inline const QString GATEWAY_PUBLIC_IP = QStringLiteral("172.31.68.1");
    static inline const QString INTERNET_CLIENT_IP = QStringLiteral("172.31.68.2");

    EdgeNetwork() : internet_ns_(QStringLiteral("vge-internet-") + next_run_suffix()) {
        if (!namespaces.ready()) {
            problem_ = namespaces.problem();
            return;
        }
        const QString gateway_ns = namespaces.namespace_name(GatewayNamespaces::Side::Gateway);
        const QString gateway_end = namespaces.link_name(QStringLiteral("i"));
        const QString internet_end = namespaces.link_name(QStringLiteral("j"));
        const QList<QStringList> steps = {
            {"netns", "add", internet_ns_},
            {"link", "add", gateway_end, "netns", gateway_ns, "type", "veth", "peer", "name", internet_end,
             "netns", internet_ns_},
            {"-n", internet_ns_, "link", "set", "lo", "up"},
            {"-n", gateway_ns, "addr", "add", GATEWAY_PUBLIC_IP + "/24", "dev", gateway_end},
            {"-n", internet_ns_, "addr", "add", INTERNET_CLIENT_IP + "/24", "dev", internet_end},
            {"-n", gateway_ns, "link", "set", gateway_end, "up"},
            {"-n", internet_ns_, "link", "set", internet_end, "up"},
        };
        for (const QStringList& step : steps) {
            const ToolResult result = run_command(ip_tool(), step);
            if (result.exit_code != 0) {
                problem_ = QStringLiteral("ip %1: %2").arg(step.join(u' '), describe_outcome(result));
                return;
            }
        }
        problem_ = default_route_problem(internet_ns_);
    }
    ~EdgeNetwork() { run_command(ip_tool(), {"netns", "delete", internet_ns_}); }
    EdgeNetwork(const EdgeNetwork&) = delete;
    EdgeNetwork& operator=(const EdgeNetwork&) = delete;

    bool ready() const { return problem_.isEmpty(); }
    const QString& problem() const { return problem_; }

    // A command as a visitor on the internet runs it; refused once the namespace has a default route.
    ToolResult run_in_internet(const QStringList& command, int timeout_ms = 30000,
                               const QByteArray& input = {}) {
        const QString route = default_route_problem(internet_ns_);
        if (!route.isEmpty()) {
            ToolResult refused;
            refused.error_text = route;
            return refused;
        }
        return run_command(ip_tool(), QStringList{"netns", "exec", internet_ns_} + command, timeout_ms,
                           input);
    }
    // Runs fn on a thread that has joined the internet namespace (sockets it opens are a visitor's);
    // false when it did not run.
    bool in_internet(const std::function<void()>& fn) {
        return default_route_problem(internet_ns_).isEmpty() && on_thread_in_namespace(internet_ns_, fn);
    }
    ToolResult run_in_gateway(const QStringList& command, int timeout_ms = 30000) {
        return namespaces.run_in(GatewayNamespaces::Side::Gateway, command, timeout_ms);
    }
    QString gateway_namespace() const { return namespaces.namespace_name(GatewayNamespaces::Side::Gateway); }

    GatewayNamespaces namespaces;

  private:
    QString internet_ns_;
    QString problem_;
};
