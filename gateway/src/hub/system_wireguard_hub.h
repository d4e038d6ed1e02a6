#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

#include "hub/hub_settings.h"
#include "hub/wireguard_hub.h"
#include "platform/tool_runner.h"

// The programs the hub runs, found in the system's folders (a service's search path can be short).
struct HubTools {
    QString ip;
    QString wg;
    QString wireguard_go;

    static HubTools from_system();
};

// The hub as ip, wg and wireguard-go make it. bring_up creates the interface with kernel WireGuard and
// falls back to wireguard-go when the kernel lacks it, or adopts an interface of that name that already
// exists; then it sets the key, the listen port and the address and brings the link up. Nothing else of
// the host's routing is touched: the only route is the one the address brings for its own subnet.
// The private key is made once with wg into an owner-only file in state_dir and reaches wg only as that
// file's name, never as an argument or in a message. Every value is checked before a command is built;
// one change runs at a time.
class SystemWireGuardHub : public WireGuardHub {
  public:
    // Throws std::runtime_error with a German message for a setting outside its plain form.
    SystemWireGuardHub(HubSettings settings, ToolRunner& runner, HubTools tools = HubTools::from_system());

    void bring_up() override;
    void set_peers(const std::vector<HubPeer>& peers) override;
    void add_peer(const HubPeer& peer) override;
    void remove_peer(const std::string& public_key) override;
    // Makes the key on its first call when bring_up has not.
    std::string public_key() const override;

    // Where the private key lives.
    QString private_key_file() const;

  private:
    // The public key; the private key file is made first when it is missing. Callers hold mutex_.
    const QString& ensure_key() const;
    bool interface_exists();
    void create_interface();
    // Runs one step; its output when it ended with exit code 0, else a runtime_error naming the step and
    // the tool's output (without its standard output when that is secret).
    QString run_step(const QString& step, const QString& program, const QStringList& arguments,
                     const QByteArray& input = {}, bool output_is_secret = false) const;
    QString step_failure(const QString& step, const QString& detail) const;
    // The interface's peers as wg lists them, each checked to be a key.
    QStringList current_peers();

    HubSettings settings_;
    ToolRunner& runner_;
    HubTools tools_;
    QString interface_;
    mutable std::mutex mutex_;
    mutable QString public_key_;
};
