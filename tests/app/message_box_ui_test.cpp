/*
 * Opens real message boxes and checks what a user would see and what the caller gets back. Each
 * box test queues answer_next_box first and then makes the call that opens the box. That call
 * blocks in an event loop, where the queued timer finds the box, records it in a SeenBox and
 * clicks a button, which lets the call return. The assertions then read the record. The last test
 * opens no box and checks the texts handed to PanelTexts.
 */
#include "app/ui/message_box_ui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <functional>

#include "platform/panel_texts.h"

namespace {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QWidget* parent = nullptr;
    Qt::TextFormat format = Qt::AutoText;
};

// Answers the next message box once it is open: records it and clicks the button with that text.
void answer_next_box(SeenBox* seen, const QString& button_text) {
    // A zero timer fires only once an event loop runs, so this can be queued before the blocking
    // call. The lambda keeps the raw pointer, so seen must live until the box is answered.
    QTimer::singleShot(0, [seen, button_text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The cast also gives null when the active modal widget is something other than a message
        // box, so the search is queued again for a later pass of the event loop.
        if (box == nullptr) {
            answer_next_box(seen, button_text);
            return;
        }
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->parent = box->parentWidget();
        seen->format = box->textFormat();
        for (QAbstractButton* button : box->buttons()) {
            seen->buttons.append(button->text());
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == button_text) {
                button->click();
                return;
            }
        }
        // No button carries the wanted text. Closing the box anyway lets the blocked call return
        // instead of hanging the test.
        box->reject();
    });
}

TEST(MessageBoxUiTest, QuestionReadsJaNein) {
    // With no window active, the boxes go over the main window.
    QMainWindow owner;
    owner.show();
    PanelTexts panels;
    MessageBoxUi ui(panels);
    for (const auto& [answer, expected] : {std::pair{"Ja", true}, std::pair{"Nein", false}}) {
        // A fresh record for each round: the button texts are appended, so a reused one would hold
        // four in the second round.
        SeenBox seen;
        answer_next_box(&seen, QString::fromLatin1(answer));
        EXPECT_EQ(ui.ask_yes_no(QStringLiteral("Beenden"), QStringLiteral("Alle stoppen?")), expected)
            << answer;
        EXPECT_EQ(seen.title, QStringLiteral("Beenden"));
        EXPECT_EQ(seen.text, QStringLiteral("Alle stoppen?"));
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        EXPECT_EQ(seen.buttons.size(), 2);
        EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Ja")));
        EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Nein")));
        EXPECT_EQ(seen.parent, &owner);
    }
}

TEST(MessageBoxUiTest, BoxesShowTheirKindAsPlainText) {
    PanelTexts panels;
    MessageBoxUi ui(panels);
    struct Case {
        std::function<void()> show;
        QMessageBox::Icon icon;
    };
    // The angle brackets could be taken for markup, which gives the check for Qt::PlainText below
    // its point.
    const QString text = QStringLiteral("Pfad <C:\\app> nicht gefunden.");
    const Case cases[] = {
        {[&] { ui.show_error(QStringLiteral("Fehler"), text); }, QMessageBox::Critical},
        {[&] { ui.show_warning(QStringLiteral("Fehler"), text); }, QMessageBox::Warning},
        {[&] { ui.show_info(QStringLiteral("Fehler"), text); }, QMessageBox::Information},
    };
    for (const Case& c : cases) {
        SeenBox seen;
        answer_next_box(&seen, QStringLiteral("OK"));
        c.show();
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.title, QStringLiteral("Fehler"));
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_EQ(seen.buttons.size(), 1);
    }
}

TEST(MessageBoxUiTest, BoxGoesOverAnOpenDialog) {
    QMainWindow owner;
    owner.show();
    PanelTexts panels;
    MessageBoxUi ui(panels);
    QDialog dialog(&owner);
    SeenBox seen;
    // Runs inside dialog.exec(), so the dialog is already open when the error box appears.
    // accept() comes after the box has closed and ends exec().
    QTimer::singleShot(0, [&] {
        answer_next_box(&seen, QStringLiteral("OK"));
        ui.show_error(QStringLiteral("Fehler"), QStringLiteral("Eingabe fehlt."));
        dialog.accept();
    });
    dialog.exec();
    EXPECT_EQ(seen.parent, &dialog);
}

TEST(MessageBoxUiTest, StatusTextsGoToThePanelTexts) {
    PanelTexts panels;
    MessageBoxUi ui(panels);
    // The spy must be connected before the setters run; four setters with four new texts give four
    // signals.
    QSignalSpy changed(&panels, &PanelTexts::changed);

    ui.set_status(QStringLiteral("Instanz gestartet"));
    ui.set_db_status(QStringLiteral("MariaDB läuft"));
    ui.set_vpn_status(QStringLiteral("Getrennt"));
    ui.set_opcache_status(QStringLiteral("OPcache: Aktiv"));

    EXPECT_EQ(panels.text(PanelTexts::Panel::Status), QStringLiteral("Instanz gestartet"));
    EXPECT_EQ(panels.text(PanelTexts::Panel::Database), QStringLiteral("MariaDB läuft"));
    EXPECT_EQ(panels.text(PanelTexts::Panel::Vpn), QStringLiteral("Getrennt"));
    EXPECT_EQ(panels.text(PanelTexts::Panel::Opcache), QStringLiteral("OPcache: Aktiv"));
    EXPECT_EQ(changed.size(), 4);
}

}  // namespace
