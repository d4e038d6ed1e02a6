#pragma once

#include <QString>

#include "platform/system_account.h"
#include "platform/tool_runner.h"
#include "vpn/linux_tunnel_grant.h"
#include "vpn/tunnel_service.h"

// Linux interface names have at most 15 characters, so the tunnel's interface is not named like the
// tunnel file.
inline const QString VPN_LINUX_INTERFACE = QStringLiteral("veltrane-appsrv");

// The programs the service runs. wg_quick and wg come from the WireGuard tools look-up; wg's folder goes
// first on wg-quick's search path, so wg-quick uses the same wg.
struct LinuxTunnelTools {
    QString wg_quick;
    QString wg;
    QString ip = default_ip_tool();
    QString pkexec = QStringLiteral("/usr/bin/pkexec");

    // iproute2's ip from the system folders (an ordinary account has no sbin on its search path).
    static QString default_ip_tool();
};

// The tunnel as a wg-quick interface. "Running" means the interface exists and is up. As root the service
// brings up its own owner-only copy of the tunnel file, named after the interface, in the tunnel file's
// folder, and "exists" means that copy was made. An ordinary account has no rights of its own: the one-time
// set-up installs a root-owned helper with a grant for this account (LinuxTunnelGrantPlaces), "exists"
// means the helper is installed, and start and stop run it through pkexec, which the grant lets through
// without a prompt. The file is checked before it is brought up, and the helper checks it again as root.
class LinuxTunnelService : public TunnelService {
  public:
    LinuxTunnelService(ToolRunner& runner, QString tunnel_file, LinuxTunnelTools tools,
                       SystemAccount account = current_system_account(),
                       QString interface_name = VPN_LINUX_INTERFACE,
                       LinuxTunnelGrantPlaces places = LinuxTunnelGrantPlaces());

    QString service_name() const override;
    // The copy wg-quick brings up when the manager runs as root.
    QString service_copy() const;

    bool vpn_service_exists() override;
    bool vpn_service_running() override;
    void vpn_service_start() override;
    void vpn_service_stop() override;
    bool service_acl_contains_current_user() override;
    OpResult install_wireguard_service_with_user_rights(const QString& tunnel_tool,
                                                        const QString& config_path) override;
    OpResult grant_wireguard_service_user_rights() override;

  private:
    // As root: the checked copy of tunnel_file, then "wg-quick up" on it.
    void bring_up_as_root(const QString& wg_quick, const QString& tunnel_file);
    ToolRun wg_quick_run(const QString& wg_quick, const QString& action) const;
    ToolRun helper_run(const QString& action) const;
    // Runs a start or stop; nothing when it worked or its output has the tolerated text, else the detail.
    QString control(const ToolRun& run, const QString& tolerated);
    OpResult run_setup(const QString& tunnel_file, bool bring_up);

    ToolRunner& runner_;
    QString tunnel_file_;
    LinuxTunnelTools tools_;
    SystemAccount account_;
    QString interface_;
    LinuxTunnelGrantPlaces places_;
};
