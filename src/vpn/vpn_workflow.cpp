/*
 * Carries out the VPN agent's dealings with the controller and the tunnel service. A connect makes
 * sure of keys and registration, fetches the tunnel parameters, writes the tunnel file, then
 * installs or starts the service and waits until it runs. Registration and connect share results
 * through the state object, so a later step reads what an earlier one stored, such as the agent
 * ID. Their steps report failure by throwing, and completes turns that into false plus last_error;
 * the stop and the heartbeat touch no such state and let errors reach their caller.
 */
#include "vpn/vpn_workflow.h"

#include <QHostInfo>

#include "platform/app_error.h"
#include "platform/display_text.h"
#include "vpn/controller_client.h"
#include "vpn/tunnel_config.h"
#include "vpn/vpn_keys.h"
#include "vpn/vpn_settings_form.h"
#include "vpn/wireguard_tools.h"

using nlohmann::ordered_json;

VpnServices system_vpn_services(const AppLayout& layout, std::shared_ptr<ToolRunner> runner,
                                std::shared_ptr<TunnelService> tunnel, std::shared_ptr<HttpClient> http,
                                std::shared_ptr<Clock> clock) {
    VpnServices services(layout);
    services.runner = std::move(runner);
    services.tunnel = std::move(tunnel);
    services.http = std::move(http);
    services.clock = std::move(clock);
    services.host_name = QHostInfo::localHostName();
    services.wireguard_folders = wireguard_candidate_folders(layout);
    return services;
}

VpnWorkflow::VpnWorkflow(const VpnServices& services, VpnWorkflowState& state)
    : services_(services), state_(state) {}

void VpnWorkflow::register_steps() {
    if (!state_.settings().enabled) {
        throw AppError(QStringLiteral("VPN-Agent ist deaktiviert."));
    }
    QString agent_id = state_.settings().agent_id.trimmed();
    if (agent_id.isEmpty()) {
        agent_id = generate_agent_id(services_.host_name);
        // Stored before the keys and the request, so an attempt that fails later keeps its ID and
        // the next one registers under the same one; vpn_fetch_config also reads it from the
        // settings.
        state_.store_agent_id(agent_id);
    }
    const QString public_key = ensure_vpn_keys(services_.layout, *services_.runner,
                                               find_wireguard_tools(services_.wireguard_folders));
    ordered_json payload;
    payload["agent_id"] = agent_id.toStdString();
    payload["hostname"] = services_.host_name.toStdString();
    payload["public_key"] = public_key.toStdString();
    payload["lan_networks"] = ordered_json::array();
    const ordered_json answer =
        vpn_api_post(*services_.http, state_.settings(), QStringLiteral("/api/agent/register"), payload);
    // A request that went through can still be refused, so ok decides; the error text is cut
    // before it is shown.
    if (!json_truthy(answer, "ok")) {
        throw AppError(cut_for_display(
            json_text_member(answer, "error", QStringLiteral("Registrierung fehlgeschlagen"))));
    }
    state_.set_wg_ip(cut_for_display(json_text_member(answer, "wg_ip", QStringLiteral("-"))));
    state_.set_last_error({});
    state_.set_status(with_drive_note(QStringLiteral("VPN-Agent registriert: ") + state_.wg_ip()));
    state_.refresh_vpn_status();
}

// Catches std::exception rather than AppError alone, so a JSON or library error also ends as
// false. The error is set before the refresh, so that the panel can show it.
bool VpnWorkflow::completes(void (VpnWorkflow::*steps)()) {
    try {
        (this->*steps)();
        return true;
    } catch (const std::exception& error) {
        state_.set_last_error(error_message(error));
        state_.refresh_vpn_status();
        return false;
    }
}

bool VpnWorkflow::vpn_register() {
    return completes(&VpnWorkflow::register_steps);
}

ordered_json VpnWorkflow::vpn_fetch_config() {
    ordered_json payload;
    payload["agent_id"] = state_.settings().agent_id.trimmed().toStdString();
    const ordered_json answer =
        vpn_api_post(*services_.http, state_.settings(), QStringLiteral("/api/agent/config"), payload);
    if (!json_truthy(answer, "ok")) {
        throw AppError(cut_for_display(
            json_text_member(answer, "error", QStringLiteral("Config-Abruf fehlgeschlagen"))));
    }
    // A missing or null wg counts as an answer without parameters and gives an empty object;
    // another type, such as a string or an array, throws.
    const auto wg = answer.find("wg");
    if (wg == answer.end() || wg->is_null()) {
        return ordered_json::object();
    }
    if (!wg->is_object()) {
        throw AppError(QStringLiteral("Controller lieferte eine unvollständige WireGuard-Konfiguration."));
    }
    return *wg;
}

// The order matters: the checks that need no network come first, the tunnel file is written before
// the service is installed from its path, and success is reported only once the service is seen
// running. The first registration is skipped while both key files exist.
void VpnWorkflow::connect_steps() {
    if (!state_.settings().enabled) {
        throw AppError(QStringLiteral("VPN-Agent ist deaktiviert."));
    }
    const WireGuardTools tools = find_wireguard_tools(services_.wireguard_folders);
    if (tools.tunnel_tool.isEmpty()) {
        throw AppError(QStringLiteral("%1 wurde nicht gefunden. Bitte %2 installieren.")
                           .arg(WIREGUARD_TUNNEL_TOOL, WIREGUARD_PRODUCT));
    }
    // vpn_register reports by return value, so its error is fetched from last_error and thrown;
    // completes then stores the same text for the connect.
    if (!vpn_key_pair_present(services_.layout) && !vpn_register()) {
        const QString error = state_.last_error();
        throw AppError(error.isEmpty() ? QStringLiteral("Registrierung fehlgeschlagen") : error);
    }
    ordered_json wg_cfg;
    try {
        wg_cfg = vpn_fetch_config();
    } catch (const AppError& first_error) {
        // The controller may have forgotten the agent: register once more, then fetch again.
        if (!vpn_register()) {
            // By now last_error holds the repeated registration's error; throwing the fetch error
            // makes completes replace it with the one that began the trouble.
            throw first_error;
        }
        wg_cfg = vpn_fetch_config();
    }
    state_.set_wg_ip(write_vpn_tunnel_config(services_.layout, wg_cfg));
    TunnelService& tunnel = *services_.tunnel;
    if (!tunnel.vpn_service_exists()) {
        const OpResult installed = tunnel.install_wireguard_service_with_user_rights(
            tools.tunnel_tool, services_.layout.VPN_TUNNEL_CONF);
        if (!installed.ok) {
            throw AppError(QStringLiteral("WireGuard-Tunnel konnte nicht erstmalig eingerichtet werden.\n\n"
                                          "Für die Erstinstallation ist einmalig eine UAC-Bestätigung "
                                          "erforderlich.\nFehler: ") +
                           installed.message);
        }
    } else {
        // Checked for a running service too, since a later stop needs the user's rights as well.
        if (!tunnel.service_acl_contains_current_user()) {
            const OpResult granted = tunnel.grant_wireguard_service_user_rights();
            if (!granted.ok) {
                throw AppError(QStringLiteral("Die Rechte für den vorhandenen WireGuard-Dienst konnten nicht "
                                              "nachgerüstet werden.\n\nDafür ist einmalig eine "
                                              "UAC-Bestätigung erforderlich.\nFehler: ") +
                               granted.message);
            }
        }
        if (!tunnel.vpn_service_running()) {
            tunnel.vpn_service_start();
        }
    }
    // Neither an install nor a start counts as success by itself: the service has to be reported
    // running within 15 seconds.
    if (!wait_for_vpn_service_state(tunnel, *services_.clock, true, VPN_CONNECT_WAIT_S)) {
        throw AppError(
            QStringLiteral("WireGuard-Dienst wurde eingerichtet, aber nicht als RUNNING gemeldet."));
    }
    state_.set_last_error({});
    QString status = QStringLiteral("VPN verbunden: ") + state_.wg_ip();
    // There is no VPN log: the status line is where a connect leaves its account, and a connect over a
    // plain http URL must not pass silently.
    if (controller_url_unencrypted(state_.settings().controller_url)) {
        status += UNENCRYPTED_TOKEN_NOTE;
    }
    state_.set_status(with_drive_note(status));
    state_.refresh_vpn_status();
}

QString VpnWorkflow::with_drive_note(const QString& status) const {
    // The files are saved all the same: refusing would leave the VPN unusable from a USB stick.
    if (services_.drive_protection(services_.layout.VPN_DIR) == DriveProtection::None) {
        return status + unprotected_drive_note(services_.layout.VPN_DIR);
    }
    return status;
}

bool VpnWorkflow::vpn_connect() {
    return completes(&VpnWorkflow::connect_steps);
}

// The service is queried before it is touched, so disconnecting a stopped tunnel ends as
// AlreadyStopped without an error.
TunnelStop vpn_stop_tunnel(const VpnServices& services) {
    TunnelService& tunnel = *services.tunnel;
    if (!tunnel.vpn_service_exists()) {
        return TunnelStop::NotInstalled;
    }
    if (!tunnel.vpn_service_running()) {
        return TunnelStop::AlreadyStopped;
    }
    try {
        tunnel.vpn_service_stop();
    } catch (const AppError& stop_error) {
        // With the right already in place the stop failed for another reason and a grant would not
        // help, so the error goes on unchanged.
        if (tunnel.service_acl_contains_current_user()) {
            throw;
        }
        const OpResult granted = tunnel.grant_wireguard_service_user_rights();
        if (!granted.ok) {
            throw AppError(
                stop_error.message() +
                QStringLiteral("\n\nZusätzlich konnten die Dienstrechte nicht nachgerüstet werden.\n"
                               "Fehler: ") +
                granted.message);
        }
        // The stop is repeated once only; a second failure is not caught here and reaches the
        // caller.
        tunnel.vpn_service_stop();
    }
    // Whether it stopped in time is not examined: the next query shows the truth.
    wait_for_vpn_service_state(tunnel, *services.clock, false, VPN_CONNECT_WAIT_S);
    return TunnelStop::Stopped;
}

// The running state is asked from the service at this moment, and last_error goes along even when
// empty. An answer without a truthy ok gives false here, where registration would throw.
bool vpn_send_heartbeat(const VpnServices& services, const VpnSettings& settings, const QString& last_error) {
    const QString agent_id = settings.agent_id.trimmed();
    if (agent_id.isEmpty()) {
        return false;
    }
    ordered_json payload;
    payload["agent_id"] = agent_id.toStdString();
    payload["wg_running"] = services.tunnel->vpn_service_running();
    payload["routes"] = ordered_json::array();
    payload["error"] = last_error.toStdString();
    payload["agent_version"] = VPN_AGENT_VERSION.toStdString();
    const ordered_json answer =
        vpn_api_post(*services.http, settings, QStringLiteral("/api/agent/heartbeat"), payload);
    return json_truthy(answer, "ok");
}
