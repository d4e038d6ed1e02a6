#include "vpn/linux_tunnel_grant.h"

#include <nlohmann/json.hpp>

#include "vpn/tunnel_file_check.h"

namespace {

QString shell_quoted(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A JavaScript string literal: JSON with every non-ASCII character escaped.
QString script_string(const QString& value) {
    return QString::fromStdString(nlohmann::json(value.toStdString()).dump(-1, ' ', true));
}

}  // namespace

QString linux_tunnel_helper_script(const LinuxTunnelGrantPlaces& places, const QString& interface_name) {
    QStringList patterns;
    for (const QString& pattern : tunnel_file_line_patterns()) {
        patterns << QStringLiteral("    ") + shell_quoted(pattern);
    }
    const QString target =
        places.system_tunnel_dir + QLatin1Char('/') + interface_name + QStringLiteral(".conf");
    return QStringLiteral(
               "#!/bin/sh\n"
               "# Brings the WireGuard tunnel %1 up or down for the one account in the grant record.\n"
               "# Installed by the Veltrane-Network Anwendungsserver; runs as root through pkexec.\n"
               "set -eu\n"
               "export LC_ALL=C PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
               "grant=%2\n"
               "target=%3\n"
               "{ read -r uid; read -r gid; read -r source; } < \"$grant\"\n"
               "if [ \"${PKEXEC_UID:-}\" != \"$uid\" ]; then\n"
               "    echo \"Dieses Konto darf den Tunnel %1 nicht steuern.\" >&2\n"
               "    exit 3\n"
               "fi\n"
               "refuse() {\n"
               "    echo \"Die Tunnel-Datei $source wird nicht verwendet: $1\" >&2\n"
               "    exit 4\n"
               "}\n"
               "case \"${1:-}\" in\n"
               "up)\n"
               "    umask 077\n"
               "    mkdir -p \"${target%/*}\"\n"
               "    copy=$(mktemp \"$target.XXXXXX\")\n"
               "    trap 'rm -f \"$copy\"' EXIT\n"
               "    # Read with the account's own rights, so the path reaches nothing that only root may "
               "read.\n"
               "    setpriv --reuid=\"$uid\" --regid=\"$gid\" --clear-groups -- head -c 8192 -- \"$source\" "
               "> \"$copy\" ||\n"
               "        refuse \"Sie kann nicht gelesen werden.\"\n"
               "    line=0\n"
               "    for pattern in \\\n"
               "%4\n"
               "    do\n"
               "        line=$((line + 1))\n"
               "        sed -n \"${line}p\" \"$copy\" | grep -aEqx -e \"$pattern\" ||\n"
               "            refuse \"Zeile $line hat nicht die erwartete Form.\"\n"
               "    done\n"
               "    # Nine complete lines: wc counts line breaks, sed also counts a last line without one.\n"
               "    [ \"$(wc -l < \"$copy\")\" = 9 ] && [ \"$(sed -n '$=' \"$copy\")\" = 9 ] ||\n"
               "        refuse \"Die Datei muss genau neun Zeilen haben, jede mit einem Zeilenumbruch am "
               "Ende.\"\n"
               "    mv -f \"$copy\" \"$target\"\n"
               "    trap - EXIT\n"
               "    exec wg-quick up \"$target\"\n"
               "    ;;\n"
               "down)\n"
               "    exec wg-quick down \"$target\"\n"
               "    ;;\n"
               "*)\n"
               "    echo \"Aufruf: $0 up|down\" >&2\n"
               "    exit 2\n"
               "    ;;\n"
               "esac\n")
        .arg(interface_name, shell_quoted(places.grant_record), shell_quoted(target),
             patterns.join(QStringLiteral(" \\\n")));
}

QString linux_tunnel_polkit_rule(const LinuxTunnelGrantPlaces& places, const QString& account_name) {
    return QStringLiteral(
               "// Lets one account bring the Veltrane-Network tunnel up and down without a password.\n"
               "polkit.addRule(function(action, subject) {\n"
               "    var helper = %1;\n"
               "    if (action.id == \"org.freedesktop.policykit.exec\" && subject.user == %2 &&\n"
               "        action.lookup(\"program\") == helper &&\n"
               "        (action.lookup(\"command_line\") == helper + \" up\" ||\n"
               "         action.lookup(\"command_line\") == helper + \" down\")) {\n"
               "        return polkit.Result.YES;\n"
               "    }\n"
               "});\n")
        .arg(script_string(places.helper), script_string(account_name));
}

QString linux_tunnel_grant_record(const SystemAccount& account, const QString& tunnel_file) {
    return QStringLiteral("%1\n%2\n%3\n")
        .arg(QString::number(account.uid), QString::number(account.gid), tunnel_file);
}

bool linux_tunnel_grant_matches(const QString& record, const SystemAccount& account,
                                const QString& tunnel_file) {
    return record == linux_tunnel_grant_record(account, tunnel_file);
}

QStringList linux_tunnel_setup_arguments(const LinuxTunnelGrantPlaces& places, const QString& interface_name,
                                         const SystemAccount& account, const QString& tunnel_file,
                                         bool bring_up) {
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
