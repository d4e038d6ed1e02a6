#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/drive_protection.h"
#include "platform/http_client.h"
#include "platform/tool_runner.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"
#include "vpn/tunnel_service.h"

// The services the VPN agent works through. The shared ones are also used by background threads, which
// keep them alive for as long as they run.
struct VpnServices {
    explicit VpnServices(AppLayout layout) : layout(std::move(layout)) {}

    AppLayout layout;
    std::shared_ptr<ToolRunner> runner;
    std::shared_ptr<TunnelService> tunnel;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<Clock> clock;
    QString host_name;              // the local host name, as registration sends it
    QStringList wireguard_folders;  // where the WireGuard tools are looked for, in order
    // Whether the drive of the key and tunnel files keeps them to their owner (FAT32 and exFAT do not).
    DriveProtectionProbe drive_protection = system_drive_protection;
};

// The services of a running program: the given ones, the local host name and the tool folders of the
// layout.
VpnServices system_vpn_services(const AppLayout& layout, std::shared_ptr<ToolRunner> runner,
                                std::shared_ptr<TunnelService> tunnel, std::shared_ptr<HttpClient> http,
                                std::shared_ptr<Clock> clock);

// What the registration and connect workflows read and change. On the GUI thread that is the agent's own
// state; on the autoconnect thread a snapshot whose every change is also posted to the GUI thread.
class VpnWorkflowState {
  public:
    virtual ~VpnWorkflowState() = default;
    virtual const VpnSettings& settings() const = 0;
    // Stores a generated agent ID into the settings and saves vpn.ini.
    virtual void store_agent_id(const QString& agent_id) = 0;
    virtual QString wg_ip() const = 0;
    virtual void set_wg_ip(const QString& wg_ip) = 0;
    virtual QString last_error() const = 0;
    virtual void set_last_error(const QString& error) = 0;
    // The status line.
    virtual void set_status(const QString& text) = 0;
    virtual void refresh_vpn_status() = 0;
};

inline const QString VPN_AGENT_VERSION = QStringLiteral("appserver-2.7.2");
inline constexpr int VPN_CONNECT_WAIT_S = 15;
// Added to the connect's status line when the token went to the controller over plain http.
inline const QString UNENCRYPTED_TOKEN_NOTE =
    QStringLiteral(" (Achtung: Das Agent-Token ging unverschlüsselt über http:// an den Controller.)");

// Registration, tunnel parameters and the connect workflow, in the order the agent takes the steps. They
// run on a background thread and never show a box: the agent shows the outcome on the GUI thread.
class VpnWorkflow {
  public:
    VpnWorkflow(const VpnServices& services, VpnWorkflowState& state);

    // Never throws; failures go to last_error.
    bool vpn_register();
    // The controller's wg object (empty when it sent none). Throws AppError.
    nlohmann::ordered_json vpn_fetch_config();
    // Never throws; failures go to last_error.
    bool vpn_connect();

  private:
    void register_steps();
    void connect_steps();
    // The status text with the note that the key and tunnel files are readable by everyone, where the
    // drive keeps no access lists.
    QString with_drive_note(const QString& status) const;
    // Runs the steps; a failure goes to last_error and the status panel. True when they all ran.
    bool completes(void (VpnWorkflow::*steps)());

    const VpnServices& services_;
    VpnWorkflowState& state_;
};

// What the disconnect found and did.
enum class TunnelStop { NotInstalled, AlreadyStopped, Stopped };

// The disconnect's service steps: stops a running tunnel service (granting the user's right once when a
// stop is refused for lack of it) and waits for it to stop. Throws AppError; safe on any thread.
TunnelStop vpn_stop_tunnel(const VpnServices& services);

// Whether the controller accepted a heartbeat; false without a request when the agent has no ID.
// Throws AppError for a failed call. Safe on any thread with its own snapshot.
bool vpn_send_heartbeat(const VpnServices& services, const VpnSettings& settings, const QString& last_error);
