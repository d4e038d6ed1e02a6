/*
 * Controls the tunnel's Windows service by running sc and whoami as the current user, and changes
 * its set-up through PowerShell scripts that run elevated. Status queries, starts and stops throw
 * AppError when sc cannot run or times out, while the installation and the rights repair return an
 * OpResult. Those two determine the user's SID before the elevation prompt and write it into the
 * script text as a variable. Both scripts end with the same rights step, which lets that user
 * start and stop the service later without elevation.
 */
#include "vpn/windows_tunnel_service.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "platform/powershell_text.h"
#include "platform/system_programs.h"
#include "settings/app_layout.h"
#include "vpn/wireguard_tools.h"

namespace {

// The rights step shared by both scripts: the user's SID gets query, start and stop (0x34) as the last
// entry of the discretionary ACL, unless the descriptor names it already.
QString rights_step() {
    // Has to be the last step of a script, because exit 0 ends the whole script when the SID is
    // already there. The new entry goes before the system ACL: D:(A;;CC;;;SY)S:(AU;;FA;;;WD)
    // becomes D:(A;;CC;;;SY)(A;;0x00000034;;;SID)S:(AU;;FA;;;WD). sdset replaces the list instead
    // of adding to it, so the entries read by sdshow are written back too. A failing sc.exe raises
    // no PowerShell error, hence the test of $LASTEXITCODE.
    return QStringLiteral(
        "$sdOutput = (& sc.exe sdshow $serviceName | Out-String).Trim()\n"
        "$sdMatch = [regex]::Match($sdOutput, 'D:.*')\n"
        "if (-not $sdMatch.Success) { throw \"Dienst-Sicherheitsbeschreibung konnte nicht gelesen werden. "
        "Ausgabe: $sdOutput\" }\n"
        "$sd = $sdMatch.Value.Trim()\n"
        "if ($sd.ToLowerInvariant().Contains($sid.ToLowerInvariant())) { exit 0 }\n"
        "$ace = \"(A;;0x00000034;;;$sid)\"\n"
        "$saclIndex = $sd.IndexOf('S:')\n"
        "if ($saclIndex -ge 0) { $newSd = $sd.Substring(0, $saclIndex) + $ace + $sd.Substring($saclIndex) }\n"
        "else { $newSd = $sd + $ace }\n"
        "& sc.exe sdset $serviceName $newSd | Out-Null\n"
        "if ($LASTEXITCODE -ne 0) { throw \"Dienstrechte konnten nicht gesetzt werden. Exitcode: "
        "$LASTEXITCODE\" }\n");
}

// Both placeholders are filled in one pass, so a %1 or %2 inside the value stays as it is. The
// single quotes matter for the service name, whose $ PowerShell would otherwise expand as a
// variable.
QString assignment(const char* variable, const QString& value) {
    return QStringLiteral("$%1 = %2\n").arg(QLatin1String(variable), powershell_single_quoted(value));
}

// Turns cmdlet errors into script-ending ones, so that no later step runs on a failed one. Exit
// codes of programs are not covered by it and are handled separately.
const QString STOP_ON_ERROR = QStringLiteral("$ErrorActionPreference = 'Stop'\n");

// The installation folders come from the user's environment, which any of the user's programs can change;
// the elevated side therefore checks the tool against the machine's own record of the program folders,
// which only administrators write, before it runs it as SYSTEM.
QString installation_check_step() {
    // GetFullPath resolves any ".." first, so the prefix test sees the real folder. The closing
    // backslash in the prefix keeps a sibling such as C:\Program Files\WireGuardX from matching,
    // and registry values that are absent are skipped. The step leaves the path in $wireguardFull,
    // which the installation then runs, so the path checked and the path started are the same.
    return QStringLiteral(
        "$wireguardFull = [IO.Path]::GetFullPath($wireguardExe)\n"
        "$machine = Get-ItemProperty -Path 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion'\n"
        "$installed = @($machine.ProgramFilesDir, $machine.ProgramW6432Dir, $machine.'ProgramFilesDir "
        "(x86)') "
        "| Where-Object { $_ -and $wireguardFull.StartsWith($_.TrimEnd('\\') + '\\WireGuard\\', "
        "[StringComparison]::OrdinalIgnoreCase) }\n"
        "if (-not $installed) { throw \"$wireguardFull liegt nicht in der Installation von WireGuard for "
        "Windows unter den Programmordnern des Systems und wird deshalb nicht als Dienst eingerichtet.\" "
        "}\n");
}

QString installation_missing_message(const QStringList& installation_folders) {
    QStringList searched;
    for (const QString& folder : installation_folders) {
        searched.append(QDir::toNativeSeparators(folder));
    }
    return QStringLiteral(
               "WireGuard for Windows ist nicht installiert. Der WireGuard-Tunnel läuft als Windows-Dienst "
               "mit Systemrechten und wird deshalb nur aus der Installation unter den Programmordnern "
               "eingerichtet, nie aus einer Kopie im Ordner wireguard\\ der Anwendung, die jedes Programm "
               "des Benutzers austauschen könnte.\n\nGesucht in:\n%1\n\nBitte WireGuard for Windows mit "
               "dem Installationsprogramm von https://www.wireguard.com/install/ installieren (dafür sind "
               "Administratorrechte nötig) und danach erneut verbinden.")
        .arg(searched.isEmpty() ? QStringLiteral("(kein Programmordner bekannt: ProgramFiles, ProgramW6432 "
                                                 "und ProgramFiles(x86) sind nicht gesetzt)")
                                : searched.join(u'\n'));
}

}  // namespace

QStringList parse_csv_record(const QString& line) {
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // Must be tested before the closing quote: "a""b" is read as a"b, and the second quote
            // of the pair is skipped.
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here; a line ending in a comma thus
    // gets an empty last field.
    fields.append(field);
    return fields;
}

// The runner and the elevation are held by reference and must outlive this object.
WindowsTunnelService::WindowsTunnelService(ToolRunner& runner, Elevation& elevation, QString system_root,
                                           QStringList installation_folders)
    : runner_(runner),
      elevation_(elevation),
      system_root_(std::move(system_root)),
      installation_folders_(std::move(installation_folders)) {}

// WireGuard for Windows names the service after the configuration file, so the file given to the
// installation must be called VPN_TUNNEL_NAME plus its extension for the service to be found under
// this name.
QString WindowsTunnelService::service_name() const {
    return QStringLiteral("WireGuardTunnel$") + VPN_TUNNEL_NAME;
}

ToolRun WindowsTunnelService::sc_run(const QStringList& arguments, int timeout_ms) const {
    ToolRun run;
    run.program = QStringLiteral("sc");
    run.arguments = arguments;
    run.timeout_ms = timeout_ms;
    run.output_encoding = ToolOutputEncoding::ConsoleCodePage;
    return run;
}

// A non-zero exit code is returned as an answer and not thrown, since sc reports a missing service
// that way (1060). Only a query that gave no answer is an error.
ToolResult WindowsTunnelService::query() {
    const ToolRun run = sc_run({QStringLiteral("query"), service_name()}, SC_QUERY_TIMEOUT_MS);
    const ToolResult result = runner_.run(run);
    if (!result.started || result.timed_out) {
        throw AppError(describe_run_failure(run, result));
    }
    return result;
}

bool WindowsTunnelService::vpn_service_exists() {
    return query().exit_code == 0;
}

// A service that is still starting or stopping is shown as START_PENDING or STOP_PENDING and does
// not count as running.
bool WindowsTunnelService::vpn_service_running() {
    const ToolResult result = query();
    return result.exit_code == 0 && result.standard_output.contains(QStringLiteral("RUNNING"));
}

// The tolerated code is the Windows error number for "already in the wanted state", which makes a
// repeated start or stop succeed. It is looked for in the text of both output streams. Success
// means that the service manager accepted the request; the service may not have reached its new
// state yet.
void WindowsTunnelService::control(const QString& verb, const QString& tolerated_code,
                                   const QString& failure) {
    const ToolRun run = sc_run({verb, service_name()}, SC_CONTROL_TIMEOUT_MS);
    const ToolResult result = runner_.run(run);
    if (!result.started || result.timed_out) {
        throw AppError(describe_run_failure(run, result));
    }
    const QString output = (result.standard_output + u'\n' + result.standard_error).trimmed();
    if (result.exit_code != 0 && !output.contains(tolerated_code)) {
        throw AppError(
            failure.arg(service_name(), output.isEmpty() ? QStringLiteral("Unbekannter Fehler") : output));
    }
}

// 1056 is the error for a service that is already running.
void WindowsTunnelService::vpn_service_start() {
    control(QStringLiteral("start"), QStringLiteral("1056"),
            QStringLiteral("WireGuard-Dienst konnte nicht gestartet werden.\n\nDienst: %1\nFehler: %2"));
}

// 1062 is the error for a service that has not been started.
void WindowsTunnelService::vpn_service_stop() {
    control(QStringLiteral("stop"), QStringLiteral("1062"),
            QStringLiteral("WireGuard-Dienst konnte nicht gestoppt werden.\n\nDienst: %1\nFehler: %2"));
}

// Runs without elevation on purpose of the result: if another account confirms the elevation
// prompt, whoami inside the script would name that account. The SID is the second field of the
// record, after the user name.
QString WindowsTunnelService::get_current_user_sid() {
    ToolRun run;
    run.program = QStringLiteral("whoami");
    run.arguments = {QStringLiteral("/user"), QStringLiteral("/fo"), QStringLiteral("csv"),
                     QStringLiteral("/nh")};
    run.timeout_ms = WHOAMI_TIMEOUT_MS;
    run.output_encoding = ToolOutputEncoding::ConsoleCodePage;
    const ToolResult result = runner_.run(run);
    if (!result.started || result.timed_out || result.exit_code != 0) {
        return {};
    }
    const QStringList fields = parse_csv_record(result.standard_output.trimmed());
    return fields.size() >= 2 ? fields[1].trimmed() : QString();
}

// False also covers the cases where the SID or the descriptor could not be read, so it does not
// prove that the right is missing.
bool WindowsTunnelService::service_acl_contains_current_user() {
    const QString sid = get_current_user_sid();
    if (sid.isEmpty()) {
        return false;
    }
    const ToolResult result =
        runner_.run(sc_run({QStringLiteral("sdshow"), service_name()}, SC_SDSHOW_TIMEOUT_MS));
    if (!result.started || result.timed_out || result.exit_code != 0) {
        return false;
    }
    return result.standard_output.contains(sid, Qt::CaseInsensitive);
}

// Blocks until the elevated process has ended. A script that throws makes PowerShell exit with a
// non-zero code, which becomes a failure here; when the exit code is not known, the run counts as
// a success.
OpResult WindowsTunnelService::run_elevated_windows(const QString& executable, const QString& arguments,
                                                    const QString& working_dir) {
    if (!elevation_.available()) {
        return OpResult::failure(QStringLiteral("UAC-Erhöhung ist nur unter Windows verfügbar."));
    }
    ElevatedStart start;
    start.program = executable;
    start.parameters = arguments;
    start.working_dir = working_dir;
    start.wait_for_exit = true;
    const ElevatedOutcome outcome = elevation_.run_elevated(start);
    if (!outcome.started) {
        return OpResult::failure(
            QStringLiteral("Die UAC-Anforderung wurde abgebrochen oder konnte nicht gestartet werden."));
    }
    if (outcome.exit_code_known && outcome.exit_code != 0) {
        return OpResult::failure(
            QStringLiteral("Erhöhter WireGuard-Prozess beendet mit Exitcode %1.").arg(outcome.exit_code));
    }
    return OpResult::success();
}

QString WindowsTunnelService::powershell_exe() const {
    return powershell_exe_below(system_root_);
}

// SilentlyContinue overrides the stop setting for this one lookup, so a missing service reaches
// the script's own message.
QString WindowsTunnelService::grant_script(const QString& service_name, const QString& sid) {
    return STOP_ON_ERROR + assignment("serviceName", service_name) + assignment("sid", sid) +
           QStringLiteral(
               "$service = Get-Service -Name $serviceName -ErrorAction SilentlyContinue\n"
               "if (-not $service) { throw \"Der Dienst '$serviceName' wurde nicht gefunden.\" }\n") +
           rights_step();
}

// The tool's path is checked before it is run. The service can appear after the command returns,
// so the script looks for it every 300 ms for about 20 seconds. Whether it appears decides the
// outcome; WireGuard's exit code only goes into the message. The rights step needs the service to
// exist and therefore follows the wait.
QString WindowsTunnelService::install_script(const QString& wireguard_exe, const QString& config_path,
                                             const QString& service_name, const QString& sid) {
    return STOP_ON_ERROR + assignment("wireguardExe", wireguard_exe) + assignment("configPath", config_path) +
           assignment("serviceName", service_name) + assignment("sid", sid) + installation_check_step() +
           QStringLiteral(
               "& $wireguardFull /installtunnelservice $configPath\n"
               "$installExitCode = $LASTEXITCODE\n"
               "$deadline = (Get-Date).AddSeconds(20)\n"
               "do {\n"
               "    Start-Sleep -Milliseconds 300\n"
               "    $service = Get-Service -Name $serviceName -ErrorAction SilentlyContinue\n"
               "} until ($service -or (Get-Date) -ge $deadline)\n"
               "if (-not $service) { throw \"Der WireGuard-Dienst '$serviceName' wurde nach der Installation "
               "nicht gefunden. WireGuard-Exitcode: $installExitCode\" }\n") +
           rights_step();
}

// The encoded form carries quotes and line breaks of the script through the command line
// unchanged.
OpResult WindowsTunnelService::run_elevated_script(const QString& script, const QString& working_dir) {
    return run_elevated_windows(
        powershell_exe(),
        QStringLiteral("-NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand ") +
            powershell_encoded_command(script),
        working_dir);
}

OpResult WindowsTunnelService::grant_wireguard_service_user_rights() {
    const QString sid = get_current_user_sid();
    if (sid.isEmpty()) {
        return OpResult::failure(QStringLiteral("Windows-Benutzer-SID konnte nicht ermittelt werden."));
    }
    return run_elevated_script(grant_script(service_name(), sid), QDir::currentPath());
}

// Both refusals come before the elevation prompt. The search wants the key tool as well, so a
// folder with wireguard.exe alone is reported as no installation.
OpResult WindowsTunnelService::install_wireguard_service_with_user_rights(const QString&,
                                                                          const QString& config_path) {
    const QString tunnel_tool = find_wireguard_tools(installation_folders_).tunnel_tool;
    if (tunnel_tool.isEmpty()) {
        return OpResult::failure(installation_missing_message(installation_folders_));
    }
    const QString sid = get_current_user_sid();
    if (sid.isEmpty()) {
        return OpResult::failure(QStringLiteral("Windows-Benutzer-SID konnte nicht ermittelt werden."));
    }
    const QString wireguard_exe = QDir::toNativeSeparators(tunnel_tool);
    return run_elevated_script(
        install_script(wireguard_exe, QDir::toNativeSeparators(config_path), service_name(), sid),
        QFileInfo(tunnel_tool).absolutePath());
}
