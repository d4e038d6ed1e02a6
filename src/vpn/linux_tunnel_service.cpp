/*
 * Runs the WireGuard tunnel as a wg-quick interface by starting outside programs through one
 * ToolRunner and judging them by exit code and output text. The path splits on account_.is_root():
 * root copies the checked tunnel file and calls wg-quick itself, an ordinary account goes through
 * pkexec to the installed helper, which has to be set up first. Start and stop ask ip for the
 * state before they act, so a call with nothing to do starts no control program. Start, stop and
 * the running query report failure by throwing AppError, the two set-up methods by returning an
 * OpResult.
 */
#include "vpn/linux_tunnel_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/atomic_text_file.h"
#include "platform/tool_runner.h"
#include "vpn/tunnel_file_check.h"

namespace {

constexpr int CONTROL_TIMEOUT_MS = 30000;
constexpr int QUERY_TIMEOUT_MS = 10000;
// Goes behind the tools' own folders in wg_quick_run, so those win and these still supply the
// other commands wg-quick calls.
const QString SYSTEM_PATH = QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");

// wg-quick's own words for an interface that is already up, and for one that is not up.
QString already_up(const QString& interface_name) {
    // The opening backtick and closing apostrophe are part of the text that control_problem
    // searches for; with other quotes an interface that is already up would be reported as a
    // failed start.
    return QStringLiteral("`%1' already exists").arg(interface_name);
}

QString not_up(const QString& interface_name) {
    return QStringLiteral("`%1' is not a WireGuard interface").arg(interface_name);
}

// Both values go in through one arg call, so a "%1" inside a tool's output stays as it is.
QString start_failure(const QString& service, const QString& detail) {
    return QStringLiteral("WireGuard-Dienst konnte nicht gestartet werden.\n\nDienst: %1\nFehler: %2")
        .arg(service, detail);
}

QString stop_failure(const QString& service, const QString& detail) {
    return QStringLiteral("WireGuard-Dienst konnte nicht gestoppt werden.\n\nDienst: %1\nFehler: %2")
        .arg(service, detail);
}

// Both streams are searched, so the tolerated text counts on either. Trimming turns a silent run
// into an empty string instead of a lone line break, which the isEmpty tests rely on.
QString combined_output(const ToolResult& result) {
    return (result.standard_output + QLatin1Char('\n') + result.standard_error).trimmed();
}

// Nothing when the run ended well or with the tolerated text in its output; else the failure's detail.
QString control_problem(const ToolRun& run, const ToolResult& result, const QString& tolerated) {
    // Comes before the exit code, which says nothing about a run that never started or was cut
    // off.
    if (!result.started || result.timed_out) {
        return describe_run_failure(run, result);
    }
    const QString output = combined_output(result);
    // Exit code 1 with "`veltrane-appsrv' already exists" in the output counts as success for a
    // start. The tolerated text must not be empty, since contains finds an empty string in any
    // output.
    if (result.exit_code == 0 || output.contains(tolerated)) {
        return {};
    }
    // A silent failure still needs some text, because callers read an empty result as success.
    return output.isEmpty() ? QStringLiteral("Unbekannter Fehler") : output;
}

// A missing or unreadable file gives the same empty string as an empty one, so the rights check
// can compare texts without an error path.
QString read_text_or_empty(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The tunnel file's content when it can be read and holds the nine plain lines; else AppError with the
// start message.
QByteArray checked_tunnel_file(const QString& service, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(
            start_failure(service, QStringLiteral("Die Tunnel-Datei %1 kann nicht gelesen werden: %2")
                                       .arg(QDir::toNativeSeparators(path), file.errorString())));
    }
    // The file is read once and the checked bytes themselves are returned, so bring_up_as_root
    // writes what was checked even if the file changes meanwhile.
    const QByteArray content = file.readAll();
    const QString problem = tunnel_file_problem(content);
    if (!problem.isEmpty()) {
        throw AppError(start_failure(service, QStringLiteral("Die Tunnel-Datei %1 wird nicht verwendet: %2")
                                                  .arg(QDir::toNativeSeparators(path), problem)));
    }
    return content;
}

}  // namespace

QString LinuxTunnelTools::default_ip_tool() {
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (QFileInfo(QString::fromLatin1(candidate)).isExecutable()) {
            return QString::fromLatin1(candidate);
        }
    }
    // With none of the four paths executable, the bare name leaves the look-up to whoever starts
    // the program.
    return QStringLiteral("ip");
}

// The runner is held by reference and must outlive the service; the other values are owned.
LinuxTunnelService::LinuxTunnelService(ToolRunner& runner, QString tunnel_file, LinuxTunnelTools tools,
                                       SystemAccount account, QString interface_name,
                                       LinuxTunnelGrantPlaces places)
    : runner_(runner),
      tunnel_file_(std::move(tunnel_file)),
      tools_(std::move(tools)),
      account_(std::move(account)),
      interface_(std::move(interface_name)),
      places_(std::move(places)) {}

QString LinuxTunnelService::service_name() const {
    return interface_;
}

// wg-quick names the interface after the file, so /srv/app/tunnel.conf becomes
// /srv/app/veltrane-appsrv.conf. The folder comes from the constructor's tunnel file, even when
// another path is being installed.
QString LinuxTunnelService::service_copy() const {
    return QFileInfo(tunnel_file_).absolutePath() + QLatin1Char('/') + interface_ + QStringLiteral(".conf");
}

// Tests presence only; whether the helper is current and the grant fits is for
// service_acl_contains_current_user to tell.
bool LinuxTunnelService::vpn_service_exists() {
    return QFileInfo::exists(account_.is_root() ? service_copy() : places_.helper);
}

bool LinuxTunnelService::vpn_service_running() {
    ToolRun run;
    run.program = tools_.ip;
    run.arguments = {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"),
                     QStringLiteral("dev"), interface_};
    run.timeout_ms = QUERY_TIMEOUT_MS;
    const ToolResult result = runner_.run(run);
    if (!result.started || result.timed_out) {
        throw AppError(describe_run_failure(run, result));
    }
    // A non-zero exit is read as "no such interface", not as an error.
    if (result.exit_code != 0) {
        return false;
    }
    // "7: veltrane-appsrv: <POINTOPOINT,MULTICAST,NOARP,UP,LOWER_UP> mtu 1420 ..."
    const QString& line = result.standard_output;
    // The flags between the brackets are split at commas and compared whole: in the line above, UP
    // is the fourth of five items, while LOWER_UP alone would not count.
    const qsizetype open = line.indexOf(QLatin1Char('<'));
    const qsizetype close = line.indexOf(QLatin1Char('>'), open + 1);
    if (open < 0 || close < 0) {
        return false;
    }
    return line.mid(open + 1, close - open - 1).split(QLatin1Char(',')).contains(QStringLiteral("UP"));
}

void LinuxTunnelService::vpn_service_start() {
    if (vpn_service_running()) {
        return;
    }
    if (account_.is_root()) {
        bring_up_as_root(tools_.wg_quick, tunnel_file_);
        return;
    }
    // Checked here too, so a file the helper would refuse gives its message without a helper run.
    checked_tunnel_file(service_name(), tunnel_file_);
    // The tolerated text covers an interface that came up after the query above, for instance
    // through another process.
    const QString problem = control(helper_run(QStringLiteral("up")), already_up(interface_));
    if (!problem.isEmpty()) {
        throw AppError(start_failure(service_name(), problem));
    }
}

void LinuxTunnelService::vpn_service_stop() {
    if (!vpn_service_running()) {
        return;
    }
    // Root's "down" is given the copy's path, so the copy has to stay in place while the tunnel is
    // up; the helper is given only the action.
    const ToolRun run = account_.is_root() ? wg_quick_run(tools_.wg_quick, QStringLiteral("down"))
                                           : helper_run(QStringLiteral("down"));
    // An interface that vanished between the query and this run is already in the wanted state.
    const QString problem = control(run, not_up(interface_));
    if (!problem.isEmpty()) {
        throw AppError(stop_failure(service_name(), problem));
    }
}

// For an ordinary account both the helper's text and the record must fit. The record is compared
// with tunnel_file_, so a tunnel file at a new path needs the set-up again.
bool LinuxTunnelService::service_acl_contains_current_user() {
    if (account_.is_root()) {
        return true;
    }
    // The helper must be the one this version installs, so a changed helper is installed again.
    return read_text_or_empty(places_.helper) == linux_tunnel_helper_script(places_, interface_) &&
           linux_tunnel_grant_matches(read_text_or_empty(places_.grant_record), account_, tunnel_file_);
}

OpResult LinuxTunnelService::install_wireguard_service_with_user_rights(const QString& tunnel_tool,
                                                                        const QString& config_path) {
    if (!account_.is_root()) {
        // The helper brings the tunnel up with the system's wg-quick: a tool in the application folder can
        // be replaced by the account and is never run as root on its behalf.
        return run_setup(config_path, true);
    }
    try {
        // Only root's path uses the given tool; the exception is turned into the OpResult callers
        // of the set-up expect.
        bring_up_as_root(tunnel_tool, config_path);
    } catch (const AppError& error) {
        return OpResult::failure(error.message());
    }
    return OpResult::success();
}

OpResult LinuxTunnelService::grant_wireguard_service_user_rights() {
    if (account_.is_root()) {
        return OpResult::success();
    }
    // Without bring_up the tunnel file's content is not checked here, so rights can be granted
    // before the file is written.
    return run_setup(tunnel_file_, false);
}

// The check comes before the write, so a refused file leaves an earlier copy as it was.
void LinuxTunnelService::bring_up_as_root(const QString& wg_quick, const QString& tunnel_file) {
    const QByteArray content = checked_tunnel_file(service_name(), tunnel_file);
    try {
        write_file_atomically(service_copy(), content, true);
    } catch (const AppError& error) {
        throw AppError(start_failure(service_name(), error.message()));
    }
    const QString problem = control(wg_quick_run(wg_quick, QStringLiteral("up")), already_up(interface_));
    if (!problem.isEmpty()) {
        throw AppError(start_failure(service_name(), problem));
    }
}

ToolRun LinuxTunnelService::wg_quick_run(const QString& wg_quick, const QString& action) const {
    ToolRun run;
    run.program = wg_quick;
    run.arguments = {action, service_copy()};
    // wg-quick runs wg and wireguard-go by name.
    QStringList path;
    // wg's folder is put first: wg in /opt/a and wg-quick in /opt/b give "/opt/a:/opt/b:" followed
    // by SYSTEM_PATH. A tool without a path adds no entry.
    for (const QString& tool : {tools_.wg, wg_quick}) {
        if (!tool.isEmpty()) {
            path << QFileInfo(tool).absolutePath();
        }
    }
    path << SYSTEM_PATH;
    run.environment.insert(QStringLiteral("PATH"), path.join(QLatin1Char(':')));
    run.timeout_ms = CONTROL_TIMEOUT_MS;
    return run;
}

// The polkit rule grants exact command lines, so a further argument here would no longer match it
// and would bring back the password prompt.
ToolRun LinuxTunnelService::helper_run(const QString& action) const {
    ToolRun run;
    run.program = tools_.pkexec;
    run.arguments = {places_.helper, action};
    run.timeout_ms = CONTROL_TIMEOUT_MS;
    return run;
}

QString LinuxTunnelService::control(const ToolRun& run, const QString& tolerated) {
    return control_problem(run, runner_.run(run), tolerated);
}

OpResult LinuxTunnelService::run_setup(const QString& tunnel_file, bool bring_up) {
    // The grant record holds one value per line; a line break in the path would spill into a
    // further line of it.
    if (tunnel_file.contains(QLatin1Char('\n')) || tunnel_file.contains(QLatin1Char('\r'))) {
        return OpResult::failure(QStringLiteral("Der Pfad der Tunnel-Datei enthält einen Zeilenumbruch: %1")
                                     .arg(QDir::toNativeSeparators(tunnel_file)));
    }
    if (bring_up) {
        try {
            // Checked before pkexec starts, so nobody types a password for a file that is then
            // refused.
            checked_tunnel_file(service_name(), tunnel_file);
        } catch (const AppError& error) {
            return OpResult::failure(error.message());
        }
    }
    ToolRun run;
    run.program = tools_.pkexec;
    run.arguments = linux_tunnel_setup_arguments(places_, interface_, account_, tunnel_file, bring_up);
    run.timeout_ms = -1;  // the password prompt waits for the user
    const ToolResult result = runner_.run(run);
    if (!result.started || result.timed_out) {
        return OpResult::failure(describe_run_failure(run, result));
    }
    // pkexec: 126 when the prompt was dismissed, 127 when authorization failed.
    if (result.exit_code == 126 || result.exit_code == 127) {
        return OpResult::failure(
            QStringLiteral("Die Berechtigungsanfrage (pkexec) wurde abgebrochen oder nicht bestätigt."));
    }
    const QString output = combined_output(result);
    // The "already exists" text excuses a non-zero exit only when the run was also to bring the
    // tunnel up; for a grant alone, such an exit is a failure.
    if (result.exit_code != 0 && !(bring_up && output.contains(already_up(interface_)))) {
        return OpResult::failure(
            QStringLiteral("Die Einrichtung des WireGuard-Tunnels %1 ist mit Exitcode %2 fehlgeschlagen.\n%3")
                .arg(service_name(), QString::number(result.exit_code),
                     output.isEmpty() ? QStringLiteral("Unbekannter Fehler") : output));
    }
    return OpResult::success();
}
