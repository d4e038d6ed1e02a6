#include "platform/tool_runner.h"

#include <QDir>
#include <QProcess>

#include "platform/process_setup.h"

#ifdef Q_OS_WIN
#include "platform/windows_console_text.h"
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <vector>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

// Runs in the child between fork and exec, so only async-signal-safe calls.
void prepare_inheritance(QProcess& process, const ToolRun& request) {
#ifdef Q_OS_UNIX
    if (request.inherited_descriptors.isEmpty() && !request.ends_with_caller) {
        return;
    }
    const std::vector<int> descriptors(request.inherited_descriptors.cbegin(),
                                       request.inherited_descriptors.cend());
    const bool ends_with_caller = request.ends_with_caller;
    const pid_t caller = ::getpid();
    process.setChildProcessModifier([descriptors, ends_with_caller, caller] {
        for (const int fd : descriptors) {
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
        }
#ifdef Q_OS_LINUX
        if (ends_with_caller) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The caller may have ended before the request took effect.
            if (::getppid() != caller) {
                ::_exit(127);
            }
        }
#else
        Q_UNUSED(ends_with_caller);
        Q_UNUSED(caller);
#endif
    });
#else
    Q_UNUSED(process);
    Q_UNUSED(request);
#endif
}

}  // namespace

ToolResult ProcessToolRunner::run(const ToolRun& request) {
    ToolResult result;
    QProcess process;
    prepare_child_process(process, request.environment, false);
    if (!request.removed_environment.isEmpty()) {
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
    process.start(request.program, request.arguments);
    if (!process.waitForStarted(qMax(request.timeout_ms, 1000))) {
        result.error_text = process.errorString();
        return result;
    }
    result.started = true;
    tie_to_manager_lifetime(process);
    if (!request.standard_input.isEmpty()) {
        process.write(request.standard_input);
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(request.timeout_ms)) {
        result.timed_out = true;
        process.kill();
        process.waitForFinished(2000);
    }
    result.standard_output = decode_tool_output(process.readAllStandardOutput(), request.output_encoding);
    result.standard_error = decode_tool_output(process.readAllStandardError(), request.output_encoding);
    if (!result.timed_out) {
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return result;
}

QString decode_tool_output(const QByteArray& bytes, ToolOutputEncoding encoding) {
#ifdef Q_OS_WIN
    if (encoding == ToolOutputEncoding::ConsoleCodePage) {
        // Qt has no decoder for the OEM page (QStringConverter::System is the ANSI page).
        return QString::fromStdWString(
            wide_from_console_output(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))));
    }
#else
    Q_UNUSED(encoding);
#endif
    return QString::fromUtf8(bytes);
}

QString describe_run_failure(const ToolRun& request, const ToolResult& result) {
    const QString program = QDir::toNativeSeparators(request.program);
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
