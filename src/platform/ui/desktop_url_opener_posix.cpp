#include <QProcess>
#include <QStandardPaths>

#include "platform/ui/desktop_url_opener.h"

namespace {

// The exit codes xdg-open documents.
QString xdg_open_failure(int exit_code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit) {
        return QStringLiteral("xdg-open wurde abgebrochen.");
    }
    switch (exit_code) {
        case 2:
            return QStringLiteral("Die Datei existiert nicht (xdg-open, Exit-Code 2).");
        case 3:
            return QStringLiteral(
                "Auf diesem System ist kein Programm dafür eingerichtet (xdg-open, Exit-Code 3).");
        case 4:
            return QStringLiteral("Das Programm dafür konnte es nicht öffnen (xdg-open, Exit-Code 4).");
        default:
            return QStringLiteral("xdg-open endete mit Exit-Code %1.").arg(exit_code);
    }
}

}  // namespace

// QDesktopServices counts a started xdg-open as success, even when xdg-open then finds no browser (no
// desktop, or none for this account): so the manager runs xdg-open itself and reads its exit code.
void DesktopUrlOpener::launch(const QString& url, Failed failed) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        failed(QStringLiteral(
            "xdg-open wurde nicht gefunden, über das der Manager das Programm dafür startet."));
        return;
    }
    auto* run = new QProcess(&runs_);
    run->setProgram(program);
    run->setArguments({url});
    // A browser that xdg-open runs in the foreground inherits these and must not write into a pipe
    // that ends with the manager.
    run->setStandardInputFile(QProcess::nullDevice());
    run->setStandardOutputFile(QProcess::nullDevice());
    run->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(run, &QProcess::finished, &runs_,
                     [run, failed](int exit_code, QProcess::ExitStatus status) {
                         run->deleteLater();
                         if (status != QProcess::NormalExit || exit_code != 0) {
                             failed(xdg_open_failure(exit_code, status));
                         }
                     });
    QObject::connect(run, &QProcess::errorOccurred, &runs_, [run, failed](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            run->deleteLater();
            failed(QStringLiteral("xdg-open konnte nicht gestartet werden: %1").arg(run->errorString()));
        }
    });
    run->start();
}
