#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "platform/tool_runner.h"
#include "settings/app_layout.h"

// A VPN server and an agent in two network namespaces of their own, joined by a veth pair:
//   server namespace: veth at SERVER_UNDERLAY_IP, a wireguard-go interface (started in the foreground,
//                     its PID kept) listening on SERVER_PORT, with SERVER_OVERLAY_IP/24;
//   agent namespace:  veth at AGENT_UNDERLAY_IP and nothing else - no default route, so traffic from it
//                     can only reach the server namespace.
// Every name carries a per-run suffix (the PID and a counter), so runs in parallel never meet. The
// destructor ends what was started, also after a failed assertion; construction first removes what a
// crashed earlier run with the same prefix left behind. Needs root, /dev/net/tun, ip, wg, wireguard-go.
// Nothing here ever sends traffic from the root namespace.
class WireGuardNetns {
  public:
    static inline const QString SERVER_UNDERLAY_IP = QStringLiteral("172.31.66.1");
    static inline const QString AGENT_UNDERLAY_IP = QStringLiteral("172.31.66.2");
    // The VPN server inside the overlay is where the proxy API listens.
    static inline const QString SERVER_OVERLAY_IP = PROXY_API_HOST;
    static inline const QString OVERLAY_SUBNET = QStringLiteral("10.66.0.0/24");
    static constexpr int SERVER_PORT = 51820;

    WireGuardNetns();
    ~WireGuardNetns();
    WireGuardNetns(const WireGuardNetns&) = delete;
    WireGuardNetns& operator=(const WireGuardNetns&) = delete;

    // Empty when this process may create namespaces and tunnels; else why not (not root, no /dev/net/tun).
    static QString missing_privilege();
    // Empty when ip, wg, wg-quick, wireguard-go, ping and curl are installed; else the first one missing.
    static QString missing_tool();

    // Whether set-up worked; problem() says what failed.
    bool ready() const { return problem_.isEmpty(); }
    const QString& problem() const { return problem_; }

    const QString& server_namespace() const { return server_ns_; }
    const QString& agent_namespace() const { return agent_ns_; }
    const QString& server_public_key() const { return server_public_key_; }
    QString server_endpoint() const;
    // A name for the agent's tunnel interface with this run's suffix (interface names are machine-wide
    // through wireguard-go's control socket). Removed at teardown if it is still there.
    const QString& agent_tunnel_interface() const { return agent_tunnel_; }

    // Runs a command inside a namespace ("ip netns exec"): the way to run the manager's code there.
    ToolResult run_in_server(const QStringList& command, int timeout_ms = 15000);
    ToolResult run_in_agent(const QStringList& command, int timeout_ms = 15000);

    // Runs fn on a thread of its own that has joined the server namespace, and waits for it. Sockets fn
    // opens belong to that namespace for good, so a fake remote service binds there (cpp-httplib's
    // bind_to_port inside fn) and then serves from any thread with listen_after_bind. False when the
    // namespace could not be joined; fn then did not run.
    bool in_server_namespace(const std::function<void()>& fn);

    // The server accepts this agent key for one overlay address (x.y.0.N/32), as a controller would.
    bool add_peer(const QString& public_key, const QString& overlay_ip);
    // Ends the server's wireguard-go; the overlay is then unreachable.
    void stop_server_wireguard();

    // A fresh key pair from the real wg: {private, public}; empty on failure.
    static QStringList generate_key_pair();

  private:
    bool set_up();
    bool step(const QStringList& command, const QString& what);
    bool start_server_wireguard();
    void tear_down();
    static void remove_stale_runs();

    QString suffix_;
    QString server_ns_;
    QString agent_ns_;
    QString server_veth_;
    QString agent_veth_;
    QString server_wg_;
    QString agent_tunnel_;
    QString server_public_key_;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> server_wireguard_;
    QString problem_;
};
