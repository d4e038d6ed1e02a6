/*
 * Keeps or makes the agent's WireGuard key pair. The key tool runs twice, once for the private key
 * and once to derive the public key from it, and both results stay in memory until the second run
 * has succeeded; a failed run therefore throws before either file is touched. Keys are trimmed on
 * the way in, from the tool and from disk, and get a line end only when written.
 */
#include "vpn/vpn_keys.h"

#include <QFile>

#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "platform/timestamps.h"

namespace {

// Returns the tool's trimmed output. A run that did not start or ran out of time is tested first
// and adds its details to the failure text; a non-zero exit code or blank output gives the failure
// text alone.
QString run_key_tool(ToolRunner& runner, const QString& key_tool, const QString& argument,
                     const QByteArray& input, const QString& failure) {
    ToolRun run;
    run.program = key_tool;
    run.arguments = {argument};
    run.standard_input = input;
    run.timeout_ms = WG_KEY_TOOL_TIMEOUT_MS;
    const ToolResult result = runner.run(run);
    if (!result.started || result.timed_out) {
        throw AppError(failure + QStringLiteral("\n\n") + describe_run_failure(run, result));
    }
    const QString key = result.standard_output.trimmed();
    if (result.exit_code != 0 || key.isEmpty()) {
        throw AppError(failure);
    }
    return key;
}

QString read_public_key(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("%1 konnte nicht gelesen werden: %2").arg(path, file.errorString()));
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

}  // namespace

bool vpn_key_pair_present(const AppLayout& layout) {
    return QFile::exists(layout.VPN_PRIVATE_KEY) && QFile::exists(layout.VPN_PUBLIC_KEY);
}

QString ensure_vpn_keys(const AppLayout& layout, ToolRunner& runner, const WireGuardTools& tools) {
    if (tools.key_tool.isEmpty()) {
        throw AppError(QStringLiteral("%1 wurde nicht gefunden. Bitte %2 installieren.")
                           .arg(WIREGUARD_KEY_TOOL, WIREGUARD_PRODUCT));
    }
    if (vpn_key_pair_present(layout)) {
        return read_public_key(layout.VPN_PUBLIC_KEY);
    }
    const QString private_key =
        run_key_tool(runner, tools.key_tool, QStringLiteral("genkey"), {},
                     QStringLiteral("WireGuard Private Key konnte nicht erzeugt werden."));
    // The private key goes in through standard input, since a command line can be read by other
    // processes.
    const QString public_key =
        run_key_tool(runner, tools.key_tool, QStringLiteral("pubkey"), private_key.toUtf8() + '\n',
                     QStringLiteral("WireGuard Public Key konnte nicht erzeugt werden."));
    write_file_atomically(layout.VPN_PRIVATE_KEY, private_key.toUtf8() + LINE_END, true);
    write_file_atomically(layout.VPN_PUBLIC_KEY, public_key.toUtf8() + LINE_END);
    return public_key;
}
