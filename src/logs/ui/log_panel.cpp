/*
 * Shows a list of logs beside the text of the chosen one and keeps both up to date while the panel
 * is visible. One timer calls refresh_sources, which asks the sources callback for the list; the
 * other calls read_update, which polls the LogTail of the chosen log and adds to or replaces the
 * text. Rows of the list are indexes into shown_sources_, so the two are rebuilt together, and
 * follow_selected sets tail_ to match the current row.
 */
#include "logs/ui/log_panel.h"

#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCursor>
#include <QVBoxLayout>
#include <utility>

LogPanel::LogPanel(std::function<QList<LogSource>()> sources, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)) {
    auto* layout = new QHBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal);
    layout->addWidget(splitter);

    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("log_list"));
    splitter->addWidget(list_);

    auto* right = new QWidget;
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    state_ = new QLabel;
    state_->setObjectName(QStringLiteral("log_state"));
    state_->setWordWrap(true);
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(state_);
    text_ = new QPlainTextEdit;
    text_->setObjectName(QStringLiteral("log_text"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond this many lines the oldest drop off the top, so a log followed for long does not grow
    // the document without end.
    text_->setMaximumBlockCount(MAX_LINES);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    column->addWidget(text_, 1);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 760});

    connect(list_, &QListWidget::currentRowChanged, this, [this] { follow_selected(); });
    follow_timer_.setInterval(FOLLOW_INTERVAL_MS);
    connect(&follow_timer_, &QTimer::timeout, this, [this] { read_update(); });
    sources_timer_.setInterval(SOURCES_INTERVAL_MS);
    connect(&sources_timer_, &QTimer::timeout, this, [this] { refresh_sources(); });
    // Fills the list and opens the first log at once; the timers start in showEvent.
    refresh_sources();
}

void LogPanel::select_path(const QString& path) {
    for (int row = 0; row < shown_sources_.size(); ++row) {
        if (shown_sources_[row].path == path) {
            // A change of row emits currentRowChanged, which runs follow_selected; a path that is
            // not listed changes nothing.
            list_->setCurrentRow(row);
            return;
        }
    }
}

void LogPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up on what happened while the panel was hidden, without waiting for the first tick.
    refresh_sources();
    read_update();
    follow_timer_.start();
    sources_timer_.start();
}

void LogPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    follow_timer_.stop();
    sources_timer_.stop();
}

void LogPanel::refresh_sources() {
    const QList<LogSource> sources = sources_();
    if (sources == shown_sources_) {
        return;
    }
    // Taken before the list is rebuilt, since rows can shift: with B followed, [A, B] becoming [A,
    // C, B] moves the choice from row 1 to row 2.
    const QString chosen = tail_ ? tail_->path() : QString();
    shown_sources_ = sources;
    {
        // Clearing the list can change its current row; unblocked, that signal would run
        // follow_selected and wipe the text in the middle of the rebuild.
        const QSignalBlocker quiet(list_);
        list_->clear();
        for (const LogSource& source : shown_sources_) {
            auto* item = new QListWidgetItem(source.label, list_);
            item->setToolTip(QDir::toNativeSeparators(source.path));
        }
    }
    int row = 0;
    for (int i = 0; i < shown_sources_.size(); ++i) {
        if (shown_sources_[i].path == chosen) {
            row = i;
        }
    }
    {
        // The log that was shown stays chosen and keeps its text; another one is followed from its end.
        const QSignalBlocker quiet(list_);
        list_->setCurrentRow(shown_sources_.isEmpty() ? -1 : row);
    }
    // With the old log gone, row 0 takes over; with an empty list, follow_selected drops the tail
    // and clears the view.
    if (shown_sources_.isEmpty() || shown_sources_[row].path != chosen) {
        follow_selected();
    }
}

void LogPanel::follow_selected() {
    const int row = list_->currentRow();
    text_->clear();
    if (row < 0 || row >= shown_sources_.size()) {
        tail_.reset();
        state_->clear();
        return;
    }
    // A new LogTail has no read position yet, so the first poll gives the end of the file as
    // Restarted, or Missing.
    tail_ = std::make_unique<LogTail>(shown_sources_[row].path);
    read_update();
}

void LogPanel::read_update() {
    if (!tail_) {
        return;
    }
    const LogTail::Update update = tail_->poll();
    QScrollBar* bar = text_->verticalScrollBar();
    switch (update.kind) {
        case LogTail::Update::Kind::Unchanged:
            return;
        case LogTail::Update::Kind::Missing:
            text_->clear();
            break;
        case LogTail::Update::Kind::Restarted:
            text_->setPlainText(update.text);
            bar->setValue(bar->maximum());
            break;
        case LogTail::Update::Kind::Appended: {
            // Following the end only while the user is there; someone reading further up keeps the place.
            const bool at_end = bar->value() == bar->maximum();
            QTextCursor end(text_->document());
            end.movePosition(QTextCursor::End);
            end.insertText(update.text);
            // at_end was measured before the insertion, which can raise the maximum.
            if (at_end) {
                bar->setValue(bar->maximum());
            }
            // Skips show_state: an Appended update has cut unset, so it would replace the note
            // that just the end of the file is shown.
            return;
        }
    }
    show_state(update);
}

void LogPanel::show_state(const LogTail::Update& update) {
    const QString path = QDir::toNativeSeparators(tail_->path());
    if (update.kind == LogTail::Update::Kind::Missing) {
        state_->setText(
            QStringLiteral("%1\nDie Datei gibt es noch nicht (oder sie ist nicht lesbar); sie wird "
                           "gezeigt, sobald sie geschrieben wird.")
                .arg(path));
    } else if (update.cut) {
        state_->setText(
            QStringLiteral("%1\nGezeigt wird das Ende der Datei (die letzten %2 KiB); neue Zeilen "
                           "kommen laufend hinzu.")
                .arg(path)
                .arg(tail_->bound() / 1024));
    } else {
        state_->setText(QStringLiteral("%1\nNeue Zeilen kommen laufend hinzu.").arg(path));
    }
}
