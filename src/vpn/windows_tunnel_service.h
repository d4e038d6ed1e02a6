#pragma once

#include <QString>

#include "platform/elevation.h"
#include "platform/tool_runner.h"
#include "vpn/tunnel_service.h"

// The tunnel as the Windows service "WireGuardTunnel$veltrane-appserver" of WireGuard for Windows: sc
// queries, starts and stops it; the one-time installation and the repair of the user's right run as
// elevated PowerShell scripts.
class WindowsTunnelService : public TunnelService {
  public:
    // A query answers at once unless the service manager hangs, which must not hang the caller (the
    // heartbeat and the status refresh query from background threads).
    static constexpr int SC_QUERY_TIMEOUT_MS = 10000;
    static constexpr int SC_CONTROL_TIMEOUT_MS = 30000;
    static constexpr int SC_SDSHOW_TIMEOUT_MS = 10000;
    static constexpr int WHOAMI_TIMEOUT_MS = 10000;

    // system_root: the value of SystemRoot, where PowerShell lives. installation_folders: where WireGuard for
    // Windows is installed (windows_wireguard_installation_folders), the only place the service is
    // installed from.
    WindowsTunnelService(ToolRunner& runner, Elevation& elevation, QString system_root,
                         QStringList installation_folders);

    QString service_name() const override;
    bool vpn_service_exists() override;
    bool vpn_service_running() override;
    void vpn_service_start() override;
    void vpn_service_stop() override;
    bool service_acl_contains_current_user() override;
    // The service runs as SYSTEM, so the given tool, which may be the user's portable copy, is not used:
    // wireguard.exe comes from the installation folders, and without an installation the set-up is refused.
    OpResult install_wireguard_service_with_user_rights(const QString& tunnel_tool,
                                                        const QString& config_path) override;
    OpResult grant_wireguard_service_user_rights() override;

    // The SID of the user who runs the manager; empty when it cannot be determined.
    QString get_current_user_sid();
    OpResult run_elevated_windows(const QString& executable, const QString& arguments,
                                  const QString& working_dir = {});

    static QString grant_script(const QString& service_name, const QString& sid);
    static QString install_script(const QString& wireguard_exe, const QString& config_path,
                                  const QString& service_name, const QString& sid);
    QString powershell_exe() const;

  private:
    // One sc query of the service; throws AppError when sc cannot run or hits its time limit.
    ToolResult query();
    ToolRun sc_run(const QStringList& arguments, int timeout_ms) const;
    void control(const QString& verb, const QString& tolerated_code, const QString& failure);
    OpResult run_elevated_script(const QString& script, const QString& working_dir);

    ToolRunner& runner_;
    Elevation& elevation_;
    QString system_root_;
    QStringList installation_folders_;
};

// Reads a record of whoami's CSV output: fields in double quotes (a doubled quote inside stands for one),
// separated by commas.
QStringList parse_csv_record(const QString& line);
