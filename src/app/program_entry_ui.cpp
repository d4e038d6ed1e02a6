#include <QApplication>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QTextStream>
#include <QTranslator>
#include <optional>

#include "app/cli.h"
#include "app/main_window.h"
#include "app/program_entry.h"
#include "app/termination_signals.h"
#include "platform/app_error.h"

#ifdef Q_OS_WIN
#include "platform/windows_console.h"
#endif

namespace {

struct CommandLineOutcome {
    std::optional<AppLayout> layout;
    CliResult cli;
};

// The working folders and the command line need no display: the subcommand runs under a core
// application, so it also works on a machine without a desktop. Only a run that opens the window
// goes on to the widget application.
// The program is a GUI program on Windows, started without a console: what the command line prints is
// collected and shown in the console of the caller (cmd, PowerShell) only when there is something to show,
// so a start of the window never takes a console.
void show_command_line_output(const QString& out_text, const QString& err_text) {
    if (out_text.isEmpty() && err_text.isEmpty()) {
        return;
    }
#ifdef Q_OS_WIN
    attach_parent_console();
#endif
    QTextStream out(stdout);
    QTextStream err(stderr);
    out << out_text;
    err << err_text;
    out.flush();
    err.flush();
}

CommandLineOutcome run_command_line(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    QString out_text;
    QString err_text;
    QTextStream out(&out_text);
    QTextStream err(&err_text);
    CommandLineOutcome outcome;
    outcome.layout.emplace(get_app_dir());
    try {
        create_working_folders(*outcome.layout);
    } catch (const AppError& error) {
        err << error.message() << Qt::endl;
        outcome.cli = {true, 1, false};
        show_command_line_output(out_text, err_text);
        return outcome;
    }
    const QStringList arguments = QCoreApplication::arguments();
    outcome.cli = handle_cli(*outcome.layout, arguments.value(0), arguments.mid(1), out, err);
    out.flush();
    err.flush();
    show_command_line_output(out_text, err_text);
    return outcome;
}

}  // namespace

int run_program(int argc, char** argv) {
    const CommandLineOutcome outcome = run_command_line(argc, argv);
    if (outcome.cli.handled) {
        return outcome.cli.exit_code;
    }

    QApplication application(argc, argv);
    // While the window sits in the tray, closing a message box must not end the program; the event
    // loop ends only when the shutdown sequence is through.
    application.setQuitOnLastWindowClosed(false);

    QTranslator qt_german;
    if (qt_german.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        application.installTranslator(&qt_german);
    }

    App window(*outcome.layout, outcome.cli.start_in_tray);
    QObject::connect(
        &window, &App::shutdown_complete, &application, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);

    // Ending the process from outside or ending the desktop session stops every server first.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::termination_requested, &window,
                     [&window] { window.on_close(true); });
#ifndef QT_NO_SESSIONMANAGER
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.on_close(true); });
#endif
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &window,
                     [&window] { window.on_close(true); });

    window.show();
    application.exec();
    return 0;
}
