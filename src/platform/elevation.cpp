/*
 * Starts a program elevated through the Windows shell and copies the result into an
 * ElevatedOutcome; on other systems nothing is started.
 */
#include "platform/elevation.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include "platform/windows_shell_elevation.h"
#endif

bool SystemElevation::available() const {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

ElevatedOutcome SystemElevation::run_elevated(const ElevatedStart& start) {
    ElevatedOutcome outcome;
#ifdef Q_OS_WIN
    const QString directory =
        start.working_dir.isEmpty() ? QFileInfo(start.program).absolutePath() : start.working_dir;
    // Only the program and directory get native separators; the parameters pass through as given,
    // so quoting is up to the caller.
    const ShellElevationResult result = shell_execute_runas(
        QDir::toNativeSeparators(start.program).toStdWString(), start.parameters.toStdWString(),
        QDir::toNativeSeparators(directory).toStdWString(), start.wait_for_exit);
    outcome.started = result.started;
    outcome.exit_code_known = result.exit_code_known;
    outcome.exit_code = result.exit_code;
#else
    Q_UNUSED(start);
#endif
    // Off Windows the outcome still holds its defaults, so started is false.
    return outcome;
}
