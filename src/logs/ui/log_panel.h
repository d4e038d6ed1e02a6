#pragma once

#include <QList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "logs/log_sources.h"
#include "logs/log_tail.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;

// The logs tab: the list of logs on the left, the chosen one on the right, read-only, following its end
// while the panel is visible. Reads are bounded (LogTail), so they stay on the GUI thread.
class LogPanel : public QWidget {
    Q_OBJECT

  public:
    static constexpr int FOLLOW_INTERVAL_MS = 500;
    // Asked again on every SOURCES_INTERVAL_MS, so a new instance or a PHP error log that appears is listed.
    static constexpr int SOURCES_INTERVAL_MS = 2000;
    // Lines the view keeps while it follows; older ones leave at the top.
    static constexpr int MAX_LINES = 20000;

    explicit LogPanel(std::function<QList<LogSource>()> sources, QWidget* parent = nullptr);

    // Chooses the log with that path, when it is listed.
    void select_path(const QString& path);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh_sources();
    void follow_selected();
    void read_update();
    void show_state(const LogTail::Update& update);

    std::function<QList<LogSource>()> sources_;
    QList<LogSource> shown_sources_;
    std::unique_ptr<LogTail> tail_;
    QListWidget* list_ = nullptr;
    QLabel* state_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QTimer follow_timer_;
    QTimer sources_timer_;
};
