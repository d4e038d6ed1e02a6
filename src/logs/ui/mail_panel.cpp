/*
 * Lists the mails of one folder and shows the chosen one as plain text. A timer that runs only
 * while the panel is visible compares the folder's modification time with that of the last listing
 * and starts a background read when they differ. The result comes back through a callback that
 * rebuilds the rows, and a change of the current row reads that one message. The listing_ flag
 * keeps two reads from overlapping.
 */
#include "logs/ui/mail_panel.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "platform/app_error.h"
#include "platform/background_task.h"

MailPanel::MailPanel(QString folder, QWidget* parent) : QWidget(parent), folder_(std::move(folder)) {
    auto* layout = new QVBoxLayout(this);
    state_ = new QLabel;
    state_->setObjectName(QStringLiteral("mail_state"));
    state_->setWordWrap(true);
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(state_);

    auto* splitter = new QSplitter(Qt::Vertical);
    layout->addWidget(splitter, 1);
    list_ = new QTreeWidget;
    list_->setObjectName(QStringLiteral("mail_list"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setHeaderLabels({QStringLiteral("Empfangen"), QStringLiteral("Von"), QStringLiteral("An"),
                            QStringLiteral("Betreff")});
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(0, 150);
    list_->setColumnWidth(1, 200);
    list_->setColumnWidth(2, 200);
    splitter->addWidget(list_);
    text_ = new QPlainTextEdit;
    text_->setObjectName(QStringLiteral("mail_text"));
    text_->setReadOnly(true);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    splitter->addWidget(text_);
    splitter->setSizes({260, 340});

    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { show_selected(); });
    watch_timer_.setInterval(WATCH_INTERVAL_MS);
    connect(&watch_timer_, &QTimer::timeout, this, [this] { check_folder(); });
}

void MailPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Checked at once, because the timer's first tick comes only after a full interval.
    check_folder();
    watch_timer_.start();
}

void MailPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    watch_timer_.stop();
}

void MailPanel::check_folder() {
    const QFileInfo info(folder_);
    // A missing folder gives an invalid time, and two invalid times are equal, so it is listed
    // once and again when the folder appears. Without listed_, the first check of a missing folder
    // would match the default time and no hint would be shown.
    const QDateTime folder_time = info.exists() ? info.lastModified() : QDateTime();
    if (listing_ || (listed_ && folder_time == listed_folder_time_)) {
        return;
    }
    listed_ = true;
    // This time was taken before the read starts, so a later time set by a mail that arrives
    // during the read still differs at the next check.
    listed_folder_time_ = folder_time;
    read_list();
}

void MailPanel::read_list() {
    listing_ = true;
    try {
        // The task gets its own copy of the folder path and does not touch the panel.
        run_in_background(
            QStringLiteral("VeltraneMailList"), this, [folder = folder_] { return list_caught_mail(folder); },
            [this](QList<CaughtMailEntry> entries) {
                listing_ = false;
                show_list(entries);
            });
    } catch (const AppError& error) {
        listing_ = false;
        // Forgetting the listing makes the next tick try again although the folder's time is
        // unchanged.
        listed_ = false;
        state_->setText(
            QStringLiteral("Die Liste der Mails konnte nicht gelesen werden: %1").arg(error.message()));
    }
}

void MailPanel::show_list(const QList<CaughtMailEntry>& entries) {
    const QString chosen =
        list_->currentItem() ? list_->currentItem()->data(0, Qt::UserRole).toString() : QString();
    entries_ = entries;
    {
        // Clearing and refilling would otherwise report row changes and read messages again. With
        // the signals blocked, the text of a mail that is still listed stays as it is.
        const QSignalBlocker quiet(list_);
        list_->clear();
        for (const CaughtMailEntry& entry : entries_) {
            auto* item = new QTreeWidgetItem(
                list_, {entry.received.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), entry.from, entry.to,
                        entry.subject.isEmpty() ? QStringLiteral("(ohne Betreff)") : entry.subject});
            item->setData(0, Qt::UserRole, entry.path);
            item->setToolTip(0, QDir::toNativeSeparators(entry.path));
            if (entry.path == chosen) {
                list_->setCurrentItem(item);
            }
        }
    }
    const QString folder = QDir::toNativeSeparators(folder_);
    if (entries_.isEmpty()) {
        state_->setText(
            QStringLiteral("Noch keine abgefangene Mail in %1. Was PHP mit mail() versendet, wird "
                           "dort abgelegt und hier gezeigt.")
                .arg(folder));
    } else if (entries_.size() == 1) {
        state_->setText(QStringLiteral("1 abgefangene Mail in %1").arg(folder));
    } else {
        state_->setText(QStringLiteral("%1 abgefangene Mails in %2").arg(entries_.size()).arg(folder));
    }
    // The signals were blocked above, so the text of a chosen mail that is gone has to be cleared
    // here.
    if (!list_->currentItem()) {
        text_->clear();
    }
}

void MailPanel::show_selected() {
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) {
        text_->clear();
        return;
    }
    const CaughtMail mail = read_caught_mail(item->data(0, Qt::UserRole).toString());
    QString text;
    if (!mail.problem.isEmpty()) {
        text += QStringLiteral("Hinweis: %1\n\n").arg(mail.problem);
    }
    for (const MailHeader& header : mail.headers) {
        text += header.name + QStringLiteral(": ") + header.value + u'\n';
    }
    text += u'\n' + mail.body;
    text_->setPlainText(text);
}
