/*
 * Runs a command-line tool and blocks the calling thread until it ends or its time is up. run()
 * settles environment, folder, inheritance and input file before the start, then feeds the input,
 * waits and decodes both channels. A failed start or a timeout comes back as flags in ToolResult,
 * which describe_run_failure() turns into text.
 */
#include "platform/tool_runner.h"

#include <QDir>
#include <QProcess>

#include "platform/process_setup.h"
#include "platform/tool_runner_platform.h"

ToolResult ProcessToolRunner::run(const ToolRun& request) {
    ToolResult result;
    QProcess process;
    prepare_child_process(process, request.environment, false);
    if (!request.removed_environment.isEmpty()) {
        // Done after the additions, so a name that is also in request.environment is taken out
        // again.
        QProcessEnvironment environment = process.processEnvironment();
        for (const QString& name : request.removed_environment) {
            environment.remove(name);
        }
        process.setProcessEnvironment(environment);
    }
    if (!request.working_dir.isEmpty()) {
        process.setWorkingDirectory(request.working_dir);
    }
    prepare_inheritance(process, request);
    if (!request.standard_input_file.isEmpty()) {
        process.setStandardInputFile(request.standard_input_file);
    }
    process.start(request.program, request.arguments);
    // The start gets at least a second: a timeout_ms of 200 waits 1000 here, but 200 for the end.
    if (!process.waitForStarted(qMax(request.timeout_ms, 1000))) {
        result.error_text = process.errorString();
        return result;
    }
    result.started = true;
    tie_to_manager_lifetime(process);
    if (request.standard_input_file.isEmpty()) {
        if (!request.standard_input.isEmpty()) {
            process.write(request.standard_input);
        }
        // Without this, a tool that reads to the end of its input would hang until the time limit.
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(request.timeout_ms)) {
        result.timed_out = true;
        process.kill();
        process.waitForFinished(2000);
    }
    // After a timeout this still returns what the tool wrote before the kill.
    result.standard_output = decode_tool_output(process.readAllStandardOutput(), request.output_encoding);
    result.standard_error = decode_tool_output(process.readAllStandardError(), request.output_encoding);
    // A timeout leaves exit_code at -1, the value a crash gets too; timed_out tells them apart.
    if (!result.timed_out) {
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return result;
}

QString decode_tool_output(const QByteArray& bytes, ToolOutputEncoding encoding) {
    return encoding == ToolOutputEncoding::ConsoleCodePage ? decode_console_output(bytes)
                                                           : QString::fromUtf8(bytes);
}

QString describe_run_failure(const ToolRun& request, const ToolResult& result) {
    const QString program = QDir::toNativeSeparators(request.program);
    // Without timed_out the result is taken as a failed start, so a run that merely ended with an
    // error code does not belong here.
    if (result.timed_out) {
        return QStringLiteral("%1 wurde nach %2 Sekunden abgebrochen, weil es nicht fertig wurde.")
            .arg(program, QString::number(request.timeout_ms / 1000));
    }
    return QStringLiteral("%1 konnte nicht gestartet werden: %2").arg(program, result.error_text);
}

ToolResult run_tool(const ToolRun& request) {
    ProcessToolRunner runner;
    return runner.run(request);
}
