/*
 * Runs the system's ping tool for a single echo request and reduces its result to answered or not,
 * plus the text to show. It also decides whether an overlay address can serve as the source.
 */
#include "platform/ping.h"

#include "platform/tool_runner.h"

PingOutcome ping_once(ToolRunner& runner, const QString& host, const QString& source) {
    ToolRun run;
    run.program = QStringLiteral("ping");
#ifdef Q_OS_WIN
    run.arguments = {QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-w"), QStringLiteral("1500")};
    const QString source_option = QStringLiteral("-S");
#else
    run.arguments = {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1.5")};
    const QString source_option = QStringLiteral("-I");
#endif
    if (!source.isEmpty()) {
        run.arguments << source_option << source;
    }
    run.arguments << host;
    // Well above the 1.5 s wait for the reply, so this limit ends only a tool that hangs for other
    // reasons, such as a slow name lookup.
    run.timeout_ms = 5000;
    run.output_encoding = ToolOutputEncoding::ConsoleCodePage;
    const ToolResult result = runner.run(run);
    if (!result.started || result.timed_out) {
        // Only reached when the run failed, so anything but a timeout is a failed start.
        const QString kind = result.timed_out ? QStringLiteral("Timeout") : QStringLiteral("StartFailed");
        return {false, kind + QStringLiteral(": ") + describe_run_failure(run, result)};
    }
#ifdef Q_OS_WIN
    // Windows' ping also ends with 0 when a router answers "Destination host unreachable"; only an echo
    // reply carries the TTL, whatever language the tool speaks.
    const bool answered =
        result.exit_code == 0 && result.standard_output.contains(QStringLiteral("TTL="), Qt::CaseInsensitive);
#else
    const bool answered = result.exit_code == 0;
#endif
    return {answered, (result.standard_output + QLatin1Char('\n') + result.standard_error).trimmed()};
}

QString overlay_ping_source(const QString& overlay_address) {
    const QString source = overlay_address.trimmed();
    return !source.isEmpty() && source != QStringLiteral("-") && source.count(u'.') == 3 ? source : QString();
}
