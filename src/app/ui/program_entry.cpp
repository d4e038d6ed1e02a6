#include <QApplication>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QTextStream>
#include <QTranslator>
#include <memory>
#include <optional>

#include "app/cli.h"
#include "app/missing_display.h"
#include "app/platform_services.h"
#include "app/termination_signals.h"
#include "app/ui/main_window.h"
#include "app/ui/message_box_ui.h"
#include "app/ui/program_entry.h"
#include "instances/caddy_firewall.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/crash_dumps.h"
#include "platform/descriptor_limit.h"
#include "platform/elevation.h"
#include "platform/http_client.h"
#include "platform/panel_texts.h"
#include "platform/regex_engine.h"
#include "platform/timer_scheduler.h"
#include "platform/tool_runner.h"
#include "platform/ui/desktop_url_opener.h"
#include "settings/interrupted_saves.h"
#include "settings/token_protection.h"
#include "vpn/system_tunnel_service.h"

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
    const QStringList arguments = QCoreApplication::arguments();
    try {
        create_working_folders(*outcome.layout);
    } catch (const AppError& error) {
        // The subcommand keeps its contract (exit code 2, the failure on stderr and in its result file);
        // every other run ends here with the folder's message.
        QString discarded;
        QTextStream silent(&discarded);
        bool subcommand = false;
        const AppLayout& layout = *outcome.layout;
        const CliResult cli =
            handle_cli(layout, arguments.value(0), arguments.mid(1), silent, silent,
                       [&](const AppLayout&, const CreateDbUserOptions& options, QTextStream&, QTextStream&) {
                           subcommand = true;
                           return report_create_db_user_failure(layout, options, error.message(), err);
                       });
        if (subcommand) {
            outcome.cli = cli;
            err.flush();
            show_command_line_output(out_text, err_text);
            return outcome;
        }
        err << error.message() << Qt::endl;
        outcome.cli = {true, 1, false};
        show_command_line_output(out_text, err_text);
        return outcome;
    }
    outcome.cli = handle_cli(*outcome.layout, arguments.value(0), arguments.mid(1), out, err);
    out.flush();
    err.flush();
    show_command_line_output(out_text, err_text);
    return outcome;
}

// The real implementations behind the platform services, for as long as the window lives.
class SystemServices {
  public:
    explicit SystemServices(const AppLayout& layout)
        : ui_(panel_texts_),
          url_opener_(ui_),
          firewall_(make_system_caddy_firewall(layout, *tool_runner_, elevation_, *clock_)),
          tunnel_service_(make_system_tunnel_service(layout, tool_runner_)) {}

    PlatformServices services() {
        return PlatformServices{.ui = ui_,
                                .panel_texts = panel_texts_,
                                .scheduler = qt_timer_scheduler(),
                                .tool_runner = tool_runner_,
                                .url_opener = url_opener_,
                                .firewall = firewall_,
                                .clock = clock_,
                                .tunnel_service = tunnel_service_,
                                .http_client = http_client_};
    }

  private:
    PanelTexts panel_texts_;
    MessageBoxUi ui_;
    std::shared_ptr<ToolRunner> tool_runner_ = std::make_shared<ProcessToolRunner>();
    SystemElevation elevation_;
    std::shared_ptr<Clock> clock_ = std::make_shared<SteadyClock>();
    DesktopUrlOpener url_opener_;
    std::shared_ptr<CaddyFirewall> firewall_;
    std::shared_ptr<TunnelService> tunnel_service_;
    std::shared_ptr<HttpClient> http_client_ = std::make_shared<CurlHttpClient>();
};

}  // namespace

int run_program(int argc, char** argv) {
    keep_memory_out_of_crash_dumps();
    raise_descriptor_limit();
    use_interpreted_regular_expressions();
    const CommandLineOutcome outcome = run_command_line(argc, argv);
    if (outcome.cli.handled) {
        return outcome.cli.exit_code;
    }
    // Only the window's start: a subcommand may run while a window saves into the same folders.
    clean_up_interrupted_saves(*outcome.layout, default_token_key_folder());

    // Without a display Qt would abort with an English text.
    auto display_guard =
        std::make_unique<DisplayStartGuard>(missing_display_message(display_setting_from_environment()));
    QApplication application(argc, argv);
    display_guard.reset();
    // While the window sits in the tray, closing a message box must not end the program; the event
    // loop ends only when the shutdown sequence is through.
    application.setQuitOnLastWindowClosed(false);

    QTranslator qt_german;
    if (qt_german.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        application.installTranslator(&qt_german);
    }

    SystemServices system(*outcome.layout);
    App window(*outcome.layout, outcome.cli.start_in_tray, system.services());
    QObject::connect(
        &window, &App::shutdown_complete, &application, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);

    // Ending the process from outside or ending the desktop session stops every server first.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::termination_requested, &window,
                     [&window] { window.core().on_close(true); });
#ifndef QT_NO_SESSIONMANAGER
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.core().on_close(true); });
#endif
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &window,
                     [&window] { window.core().on_close(true); });

    window.show();
    application.exec();
    return 0;
}
