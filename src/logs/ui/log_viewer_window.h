#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include "logs/log_sources.h"

class LogPanel;
class MailPanel;
class QTabWidget;

// What the log window shows: the logs there are (asked again while it is open) and the folder of the
// caught mail.
struct LogViewerSources {
    std::function<QList<LogSource>()> logs;
    QString mail_folder;
};

// "Logs und Mails": a window of its own beside the main window, with the logs tab and the mail tab.
// Nothing in it writes or renders anything.
class LogViewerWindow : public QWidget {
    Q_OBJECT

  public:
    LogViewerWindow(LogViewerSources sources, QWidget* parent);

    LogPanel& logs() { return *logs_; }
    MailPanel& mail() { return *mail_; }
    QTabWidget& tabs() { return *tabs_; }

  private:
    QTabWidget* tabs_ = nullptr;
    LogPanel* logs_ = nullptr;
    MailPanel* mail_ = nullptr;
};

// Shows parent's log window, built on the first call and kept (with the log it follows) afterwards;
// with a path, that log is chosen on the logs tab.
LogViewerWindow& show_log_viewer(QWidget* parent, const LogViewerSources& sources,
                                 const QString& preselected_path = QString());
