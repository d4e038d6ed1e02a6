/*
 * Makes sure that Windows has an inbound firewall rule for the Caddy executable. The rule is
 * looked up with netsh, which runs without elevation here, and created by an elevated PowerShell
 * script when it is missing. The elevated start tells whether the script began, not how it ended,
 * so the lookup is repeated until the rule appears or the time limit is reached. On other systems
 * the factory returns a different implementation.
 */
#include "instances/caddy_firewall.h"

#include <QFileInfo>
#include <QStringList>

#include "platform/app_error.h"
#include "platform/powershell_text.h"
#include "platform/system_programs.h"

namespace {

// Resolves links so that the rule names the real executable. A file that does not exist has no
// canonical path, and the absolute path is used instead.
QString program_path(const QString& path) {
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    return windows_native_path(resolved.isEmpty() ? info.absoluteFilePath() : resolved);
}

}  // namespace

WindowsCaddyFirewall::WindowsCaddyFirewall(const AppLayout& layout, ToolRunner& runner, Elevation& elevation,
                                           Clock& clock)
    : layout_(layout), runner_(runner), elevation_(elevation), clock_(clock) {}

// Looks the rule up by name alone. A netsh run that does not start, times out or ends with an
// error counts as "no rule", which makes ensure_caddy_firewall_rule try to create it.
bool WindowsCaddyFirewall::caddy_firewall_rule_exists() {
    ToolRun run;
    run.program = QStringLiteral("netsh");
    run.arguments = {QStringLiteral("advfirewall"), QStringLiteral("firewall"), QStringLiteral("show"),
                     QStringLiteral("rule"), QStringLiteral("name=") + CADDY_FIREWALL_RULE};
    run.timeout_ms = NETSH_TIMEOUT_MS;
    run.output_encoding = ToolOutputEncoding::ConsoleCodePage;
    const ToolResult result = runner_.run(run);
    if (!result.started || result.timed_out || result.exit_code != 0) {
        return false;
    }
    // Lower case makes the comparison independent of spelling. The "not found" texts are covered
    // in English and German; in addition the output must contain the rule's name.
    const QString text = (result.standard_output + u'\n' + result.standard_error).toLower();
    return !text.contains(QStringLiteral("no rules match")) &&
           !text.contains(QStringLiteral("keine regeln entsprechen")) &&
           text.contains(CADDY_FIREWALL_RULE.toLower());
}

// Removes rules of the same display name before creating the new one, because Windows accepts
// several rules with one name and they would pile up. The removal may find nothing and ignores
// errors, while a failed creation ends the script.
QString WindowsCaddyFirewall::rule_script(const QString& caddy_program) {
    const QStringList statements = {
        QStringLiteral("$ErrorActionPreference = \"Stop\""),
        QStringLiteral("$ruleName = \"%1\"").arg(CADDY_FIREWALL_RULE),
        QStringLiteral("$program = ") + powershell_single_quoted(caddy_program),
        QStringLiteral("Get-NetFirewallRule -DisplayName $ruleName -ErrorAction SilentlyContinue | "
                       "Remove-NetFirewallRule -ErrorAction SilentlyContinue"),
        QStringLiteral("New-NetFirewallRule -DisplayName $ruleName -Direction Inbound -Action Allow "
                       "-Program $program -Profile Any -Enabled True | Out-Null"),
    };
    // Joined with semicolons, the statements form a one-line script.
    return statements.join(QStringLiteral("; "));
}

QString WindowsCaddyFirewall::powershell_parameters(const QString& script) {
    // The encoded form spares the script's quotes, blanks and dollar signs from being escaped for
    // the command line.
    return QStringLiteral("-NoProfile -ExecutionPolicy Bypass -EncodedCommand ") +
           powershell_encoded_command(script);
}

// Returns without asking for elevation when the rule is already there. Otherwise it blocks the
// calling thread until the rule is seen, and throws AppError when the start fails or the time runs
// out.
void WindowsCaddyFirewall::ensure_caddy_firewall_rule() {
    if (caddy_firewall_rule_exists()) {
        return;
    }
    ElevatedStart start;
    start.program = powershell_exe();
    start.parameters = powershell_parameters(rule_script(program_path(layout_.CADDY_EXE)));
    start.working_dir = layout_.BASE_DIR;
    if (!elevation_.run_elevated(start).started) {
        throw AppError(
            QStringLiteral("Die Windows-Firewall-Regel für Caddy konnte nicht angelegt werden.\n\n"
                           "Die Windows-Firewall-Freigabe wurde abgebrochen oder konnte nicht "
                           "gestartet werden."));
    }
    // Counted from the return of run_elevated, so time spent inside that call does not use up the
    // limit.
    const qint64 deadline = clock_.now_ms() + RULE_DEADLINE_MS;
    while (clock_.now_ms() < deadline) {
        // Sleeps before looking, as the script has only just been started. The clock is tested
        // between rounds, so the last lookup can end somewhat after the deadline.
        clock_.sleep_ms(RULE_POLL_MS);
        if (caddy_firewall_rule_exists()) {
            return;
        }
    }
    throw AppError(QStringLiteral("Die Firewall-Regel wurde nicht innerhalb des Zeitlimits erkannt."));
}

std::unique_ptr<CaddyFirewall> make_system_caddy_firewall(const AppLayout& layout, ToolRunner& runner,
                                                          Elevation& elevation, Clock& clock) {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsCaddyFirewall>(layout, runner, elevation, clock);
#else
    // Marks the parameters as used, which avoids compiler warnings where the Windows branch is
    // left out.
    Q_UNUSED(layout);
    Q_UNUSED(runner);
    Q_UNUSED(elevation);
    Q_UNUSED(clock);
    return std::make_unique<NoCaddyFirewall>();
#endif
}
