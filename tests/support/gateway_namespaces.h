#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "platform/tool_runner.h"

// The gateway and an agent in two network namespaces of their own, joined by a veth pair on a private
// /24 (GATEWAY_UNDERLAY_IP, AGENT_UNDERLAY_IP) and nothing else: neither has a default route, so traffic
// inside them can reach only each other. Names carry a per-run suffix, so runs in parallel never meet;
// interface names for a test's own tunnels come from link_name() with the same suffix (wireguard-go's
// control sockets are machine-wide). Every command runs only while neither namespace has a default route.
// The destructor deletes the namespaces' interfaces (which ends the wireguard-go daemons serving them),
// ends what else still runs inside them and deletes them, also after a failed assertion; construction
// first removes what a crashed earlier run left behind. Needs root, ip, wg, wireguard-go and ping; nothing
// here sends traffic from the root namespace.
class GatewayNamespaces {
  public:
    enum class Side { Gateway, Agent };

    static inline const QString GATEWAY_UNDERLAY_IP = QStringLiteral("172.31.67.1");
    static inline const QString AGENT_UNDERLAY_IP = QStringLiteral("172.31.67.2");

    GatewayNamespaces();
    ~GatewayNamespaces();
    GatewayNamespaces(const GatewayNamespaces&) = delete;
    GatewayNamespaces& operator=(const GatewayNamespaces&) = delete;

    // Empty when this process may create namespaces and userspace tunnels; else why not.
    static QString missing_privilege();
    // Empty when ip, wg, wireguard-go and ping are installed; else the first one missing.
    static QString missing_tool();

    bool ready() const { return problem_.isEmpty(); }
    const QString& problem() const { return problem_; }

    const QString& namespace_name(Side side) const { return side == Side::Gateway ? gateway_ns_ : agent_ns_; }
    const QString& veth_name(Side side) const { return side == Side::Gateway ? gateway_veth_ : agent_veth_; }
    // "vgn" + role + this run's suffix: at most 15 characters for a one-letter role.
    QString link_name(const QString& role) const;

    // Runs a command inside a namespace ("ip netns exec"). Refused (not started) while either namespace
    // has a default route or set-up failed.
    ToolResult run_in(Side side, const QStringList& command, int timeout_ms = 15000);
    ToolResult run_tool_in(Side side, ToolRun run);

    // A tool runner whose every run happens inside one namespace: the way to hand code under test the
    // namespace as its host.
    class Runner : public ToolRunner {
      public:
        Runner(GatewayNamespaces& net, Side side) : net_(net), side_(side) {}
        ToolResult run(const ToolRun& request) override { return net_.run_tool_in(side_, request); }

      private:
        GatewayNamespaces& net_;
        Side side_;
    };
    Runner runner(Side side) { return Runner(*this, side); }

    // Runs fn on a thread of its own that has joined the namespace, and waits for it. Sockets fn opens
    // belong to that namespace for good. False when the namespace could not be joined; fn then did not run.
    bool in_namespace(Side side, const std::function<void()>& fn);

    // The processes that run inside a namespace (the wireguard-go daemons among them).
    QList<qint64> processes_inside(Side side) const;

    // Empty when neither namespace has a default route; else what was found.
    QString default_route_problem() const;

  private:
    bool set_up();
    bool step(const QStringList& command, const QString& what);
    void tear_down();
    static void empty_and_delete(const QString& network_namespace);
    static void remove_stale_runs();

    QString suffix_;
    QString gateway_ns_;
    QString agent_ns_;
    QString gateway_veth_;
    QString agent_veth_;
    QString problem_;
};
