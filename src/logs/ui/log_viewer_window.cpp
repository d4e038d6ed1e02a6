/*
 * Builds the window that holds the log and mail tabs and shows it for a parent: the first call
 * creates it, later calls find it again, choose a log if one is given, and raise it.
 */
#include "logs/ui/log_viewer_window.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "logs/ui/log_panel.h"
#include "logs/ui/mail_panel.h"

LogViewerWindow::LogViewerWindow(LogViewerSources sources, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("log_viewer"));
    setWindowTitle(QStringLiteral("Logs und Mails"));
    resize(1000, 640);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    logs_ = new LogPanel(std::move(sources.logs));
    mail_ = new MailPanel(sources.mail_folder);
    tabs_->addTab(logs_, QStringLiteral("Logs"));
    tabs_->addTab(mail_, QStringLiteral("Abgefangene Mails"));
    layout->addWidget(tabs_);
}

LogViewerWindow& show_log_viewer(QWidget* parent, const LogViewerSources& sources,
                                 const QString& preselected_path) {
    // The parent's child list is the only record of the window. When one is found, sources is
    // ignored and the window keeps those it was built with.
    auto* window = parent->findChild<LogViewerWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (!window) {
        window = new LogViewerWindow(sources, parent);
    }
    if (!preselected_path.isEmpty()) {
        window->tabs().setCurrentWidget(&window->logs());
        window->logs().select_path(preselected_path);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return *window;
}
