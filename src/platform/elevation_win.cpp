/*
 * Starts a program elevated through the Windows shell and translates the shell's result into an
 * ElevatedOutcome.
 */
#include <QDir>
#include <QFileInfo>

#include "platform/elevation.h"
#include "platform/windows_shell_elevation.h"

bool SystemElevation::available() const {
    return true;
}

ElevatedOutcome SystemElevation::run_elevated(const ElevatedStart& start) {
    // A program C:/tools/a.exe without a working_dir starts in C:/tools, handed over with
    // backslashes.
    const QString directory =
        start.working_dir.isEmpty() ? QFileInfo(start.program).absolutePath() : start.working_dir;
    const ShellElevationResult result = shell_execute_runas(
        QDir::toNativeSeparators(start.program).toStdWString(), start.parameters.toStdWString(),
        QDir::toNativeSeparators(directory).toStdWString(), start.wait_for_exit);
    ElevatedOutcome outcome;
    outcome.started = result.started;
    // Callers must check exit_code_known first, since an exit_code of 0 is also the default.
    outcome.exit_code_known = result.exit_code_known;
    outcome.exit_code = result.exit_code;
    return outcome;
}
