/*
 * Produces the shell script, polkit rule, record and setup command through which one account may
 * control a WireGuard tunnel as root. Nothing is run or written here; the functions only return
 * text or compare it. The setup command carries the other three texts and installs them; later the
 * helper reads the record to learn the account and the tunnel file. Script, rule and setup must be
 * built from the same places, or the rule does not match the installed helper.
 */
#include "vpn/linux_tunnel_grant.h"

#include <nlohmann/json.hpp>

#include "vpn/tunnel_file_check.h"

namespace {

// Within single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QString shell_quoted(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A JavaScript string literal: JSON with every non-ASCII character escaped.
QString script_string(const QString& value) {
    // The result brings its own double quotes, so the rule's template has none around its
    // placeholders.
    return QString::fromStdString(nlohmann::json(value.toStdString()).dump(-1, ' ', true));
}

}  // namespace

// For "up", the helper matches each line of its copy against a pattern, moves the copy to the
// target and starts wg-quick on that. The work folder lies beside the target, so the move is a
// plain rename. The EXIT trap clears the folder when a check refuses; on success it is removed
// explicitly, as exec replaces the shell and the trap would not run. "down" also succeeds without
// a tunnel, because take_down deletes only an interface that wg knows. Its own exit codes are 2
// for a wrong call, 3 for another account and 4 for a refused file.
QString linux_tunnel_helper_script(const LinuxTunnelGrantPlaces& places, const QString& interface_name) {
    QStringList patterns;
    // A pattern's position is the number of the line it checks. The script also demands nine
    // lines, so with ten patterns every file would be refused, and with eight the ninth line would
    // go unchecked.
    for (const QString& pattern : tunnel_file_line_patterns()) {
        patterns << QStringLiteral("    ") + shell_quoted(pattern);
    }
    // wg-quick names the interface after the file, so the file name must match what take_down
    // looks up.
    const QString target =
        places.system_tunnel_dir + QLatin1Char('/') + interface_name + QStringLiteral(".conf");
    // One arg() call inserts all six values, so a path containing "%1" is not expanded again. The
    // path placeholders stand without quotes because shell_quoted() supplies them. The last
    // pattern gets no trailing backslash, which ends the for list before "do".
    return QStringLiteral(
               "#!/bin/sh\n"
               "# Brings the WireGuard tunnel %1 up or down for the one account in the grant record, or\n"
               "# withdraws that grant. Installed by the Veltrane-Network Anwendungsserver; runs as root\n"
               "# through pkexec.\n"
               "set -eu\n"
               "# Root holds the agent's private key here: a crash must not write it to a core file.\n"
               "ulimit -c 0\n"
               "umask 077\n"
               "# The account's reader below must not reach the caller's folder through its working "
               "directory.\n"
               "cd /\n"
               "export LC_ALL=C PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
               "interface=%1\n"
               "helper=%2\n"
               "grant=%3\n"
               "rule=%4\n"
               "target=%5\n"
               "{ read -r uid; read -r gid; read -r source; } < \"$grant\"\n"
               "# pkexec names its caller; without pkexec only root itself can have started this as root.\n"
               "caller=${PKEXEC_UID:-$(id -u)}\n"
               "if [ \"$caller\" != \"$uid\" ] && [ \"$caller\" != 0 ]; then\n"
               "    echo \"Dieses Konto darf den Tunnel %1 nicht steuern.\" >&2\n"
               "    exit 3\n"
               "fi\n"
               "refuse() {\n"
               "    echo \"Die Tunnel-Datei $source wird nicht verwendet: $1\" >&2\n"
               "    exit 4\n"
               "}\n"
               "# By name, reading no file: whatever was written anywhere after the check of `up` never\n"
               "# reaches root here.\n"
               "take_down() {\n"
               "    if wg show \"$interface\" > /dev/null 2>&1; then\n"
               "        ip link delete dev \"$interface\"\n"
               "    fi\n"
               "}\n"
               "case \"${1:-}\" in\n"
               "up)\n"
               "    mkdir -p \"${target%/*}\"\n"
               "    work=$(mktemp -d \"$target.XXXXXX\")\n"
               "    trap 'rm -rf \"$work\"' EXIT\n"
               "    # Read with the account's own rights, so the path reaches nothing that only root may "
               "read.\n"
               "    # The account's process holds only its end of a pipe: root writes the private copy "
               "that is\n"
               "    # checked and used, so nothing the account runs can write to it. One byte more than "
               "the\n"
               "    # limit makes a longer file fail the check instead of being cut.\n"
               "    { setpriv --reuid=\"$uid\" --regid=\"$gid\" --clear-groups -- head -c 8193 -- "
               "\"$source\" < /dev/null ||\n"
               "          : > \"$work/unreadable\"; } | head -c 8193 > \"$work/copy\"\n"
               "    [ ! -e \"$work/unreadable\" ] || refuse \"Sie kann nicht gelesen werden.\"\n"
               "    line=0\n"
               "    for pattern in \\\n"
               "%6\n"
               "    do\n"
               "        line=$((line + 1))\n"
               "        sed -n \"${line}p\" \"$work/copy\" | grep -aEqx -e \"$pattern\" ||\n"
               "            refuse \"Zeile $line hat nicht die erwartete Form.\"\n"
               "    done\n"
               "    # Nine complete lines: wc counts line breaks, sed also counts a last line without one.\n"
               "    [ \"$(wc -l < \"$work/copy\")\" = 9 ] && [ \"$(sed -n '$=' \"$work/copy\")\" = 9 ] ||\n"
               "        refuse \"Die Datei muss genau neun Zeilen haben, jede mit einem Zeilenumbruch am "
               "Ende.\"\n"
               "    mv -f \"$work/copy\" \"$target\"\n"
               "    rm -rf \"$work\"\n"
               "    trap - EXIT\n"
               "    exec wg-quick up \"$target\"\n"
               "    ;;\n"
               "down)\n"
               "    take_down\n"
               "    ;;\n"
               "revoke)\n"
               "    # The tunnel first: should it fail, the grant stays so that it can still be taken down.\n"
               "    take_down\n"
               "    # The copy holds the private key; a killed `up` may have left its work folder.\n"
               "    rm -rf -- \"$target\" \"$target\".??????\n"
               "    rm -f -- \"$rule\" \"$grant\"\n"
               "    rmdir -- \"${grant%/*}\" 2> /dev/null || :\n"
               "    rm -f -- \"$helper\"\n"
               "    echo \"Die Freigabe des Tunnels %1 ist entzogen: Tunnel getrennt, Kopie der "
               "Tunnel-Datei, polkit-Regel, Freigabe-Eintrag und dieses Hilfsprogramm entfernt.\"\n"
               "    ;;\n"
               "*)\n"
               "    echo \"Aufruf: $0 up|down|revoke\" >&2\n"
               "    exit 2\n"
               "    ;;\n"
               "esac\n")
        .arg(interface_name, shell_quoted(places.helper), shell_quoted(places.grant_record),
             shell_quoted(places.polkit_rule), shell_quoted(target), patterns.join(QStringLiteral(" \\\n")));
}

// The whole command line is compared, so the helper path followed by "up now" gets no yes. When
// nothing matches, the function returns nothing and polkit goes on to its other rules and
// defaults. The account is matched by name here, whereas the helper compares the uid from the
// record.
QString linux_tunnel_polkit_rule(const LinuxTunnelGrantPlaces& places, const QString& account_name) {
    return QStringLiteral(
               "// Lets one account bring the Veltrane-Network tunnel up and down, and withdraw its own "
               "grant,\n"
               "// without a password - from a local, active session only: not from cron, SSH or a "
               "session in\n"
               "// the background.\n"
               "polkit.addRule(function(action, subject) {\n"
               "    var helper = %1;\n"
               "    var command = action.lookup(\"command_line\");\n"
               "    if (action.id == \"org.freedesktop.policykit.exec\" && subject.user == %2 &&\n"
               "        subject.local && subject.active && action.lookup(\"program\") == helper &&\n"
               "        (command == helper + \" up\" || command == helper + \" down\" ||\n"
               "         command == helper + \" revoke\")) {\n"
               "        return polkit.Result.YES;\n"
               "    }\n"
               "});\n")
        .arg(script_string(places.helper), script_string(account_name));
}

// The helper reads uid, gid and file in this order. The last line break matters too: read reports
// failure at an end of file without one, and set -e would end the helper.
QString linux_tunnel_grant_record(const SystemAccount& account, const QString& tunnel_file) {
    return QStringLiteral("%1\n%2\n%3\n")
        .arg(QString::number(account.uid), QString::number(account.gid), tunnel_file);
}

// A changed uid, gid or path makes the record differ; the account's name is not part of the
// comparison.
bool linux_tunnel_grant_matches(const QString& record, const SystemAccount& account,
                                const QString& tunnel_file) {
    return record == linux_tunnel_grant_record(account, tunnel_file);
}

QStringList linux_tunnel_setup_arguments(const LinuxTunnelGrantPlaces& places, const QString& interface_name,
                                         const SystemAccount& account, const QString& tunnel_file,
                                         bool bring_up) {
    // The three texts arrive as parameters $4 to $6, not pasted into the script, so they need no
    // quoting. Each is written to a .new file, given its mode and then renamed, so a reader finds
    // no half-written file under the final name. The rule comes last, after the helper and record
    // it relies on.
    const QString script = QStringLiteral(
        "set -eu\n"
        "umask 022\n"
        "helper=$1 record=$2 rule=$3\n"
        "mkdir -p \"${helper%/*}\" \"${record%/*}\" \"${rule%/*}\"\n"
        "printf '%s' \"$4\" > \"$helper.new\" && chmod 0755 \"$helper.new\" && mv -f \"$helper.new\" "
        "\"$helper\"\n"
        "printf '%s' \"$5\" > \"$record.new\" && chmod 0644 \"$record.new\" && mv -f \"$record.new\" "
        "\"$record\"\n"
        "printf '%s' \"$6\" > \"$rule.new\" && chmod 0644 \"$rule.new\" && mv -f \"$rule.new\" \"$rule\"\n"
        "if [ \"$7\" = up ]; then exec \"$helper\" up; fi\n");
    // sh -c takes the argument after the script as $0, so places.helper is $1 and the closing "up"
    // or "grant-only" is $7.
    return {QStringLiteral("/bin/sh"),
            QStringLiteral("-c"),
            script,
            QStringLiteral("veltrane-appsrv-setup"),
            places.helper,
            places.grant_record,
            places.polkit_rule,
            linux_tunnel_helper_script(places, interface_name),
            linux_tunnel_grant_record(account, tunnel_file),
            linux_tunnel_polkit_rule(places, account.name),
            bring_up ? QStringLiteral("up") : QStringLiteral("grant-only")};
}
