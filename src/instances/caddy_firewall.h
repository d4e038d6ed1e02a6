#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/elevation.h"
#include "platform/tool_runner.h"
#include "settings/app_layout.h"

// The inbound Windows firewall rule CADDY_FIREWALL_RULE that admits the Caddy program.
class CaddyFirewall {
  public:
    virtual ~CaddyFirewall() = default;
    virtual bool caddy_firewall_rule_exists() = 0;
    // Succeeds when the rule exists afterwards; throws AppError otherwise.
    virtual void ensure_caddy_firewall_rule() = 0;
};

// Systems without the Windows firewall: the rule counts as present.
class NoCaddyFirewall : public CaddyFirewall {
  public:
    bool caddy_firewall_rule_exists() override { return true; }
    void ensure_caddy_firewall_rule() override {}
};

// netsh queries the rule; a new rule is made by an elevated PowerShell.
class WindowsCaddyFirewall : public CaddyFirewall {
  public:
    static constexpr int NETSH_TIMEOUT_MS = 10000;
    static constexpr int RULE_DEADLINE_MS = 20000;
    static constexpr int RULE_POLL_MS = 500;

    WindowsCaddyFirewall(const AppLayout& layout, ToolRunner& runner, Elevation& elevation, Clock& clock);

    bool caddy_firewall_rule_exists() override;
    void ensure_caddy_firewall_rule() override;

    // The PowerShell statements that replace any rule of that name by one for the program.
    static QString rule_script(const QString& caddy_program);
    // The PowerShell parameters that run the script; it travels Base64-encoded, so no part of the
    // program path is ever parsed as a command line or expanded as PowerShell text.
    static QString powershell_parameters(const QString& script);

  private:
    AppLayout layout_;
    ToolRunner& runner_;
    Elevation& elevation_;
    Clock& clock_;
};

// The firewall of the running system: the Windows firewall driven through runner, elevation and clock,
// elsewhere none.
std::unique_ptr<CaddyFirewall> make_system_caddy_firewall(const AppLayout& layout, ToolRunner& runner,
                                                          Elevation& elevation, Clock& clock);
