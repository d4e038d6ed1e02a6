#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "logs/caught_mail.h"

class QLabel;
class QPlainTextEdit;
class QTreeWidget;

// The tab of the caught mail: the list (received, sender, recipient, subject) above, the chosen message's
// headers and body as plain text below. The folder can hold thousands of files, so the list is read on
// a thread of its own; it is read again when the folder changes while the panel is visible.
class MailPanel : public QWidget {
    Q_OBJECT

  public:
    static constexpr int WATCH_INTERVAL_MS = 1000;

    explicit MailPanel(QString folder, QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void check_folder();
    void read_list();
    void show_list(const QList<CaughtMailEntry>& entries);
    void show_selected();

    QString folder_;
    // The folder's modification time at the last read; a new file changes it.
    QDateTime listed_folder_time_;
    bool listed_ = false;
    bool listing_ = false;
    QList<CaughtMailEntry> entries_;
    QTreeWidget* list_ = nullptr;
    QLabel* state_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QTimer watch_timer_;
};
