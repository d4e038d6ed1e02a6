/*
 * Shows messages and questions as modal boxes and passes status texts on to the shared panel
 * texts. Each box call blocks its caller in a nested event loop until the user answers, and picks
 * its parent afresh at that moment. The status setters touch no widget: the main window reads the
 * texts when it is built and then follows their change signal.
 */
#include "app/ui/message_box_ui.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "platform/panel_texts.h"

namespace {

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Qt's default would detect markup, so a message containing tags would be rendered as rich
    // text instead of shown literally.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

MessageBoxUi::MessageBoxUi(PanelTexts& panels) : panels_(panels) {}

QWidget* MessageBoxUi::box_parent() const {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    // With the program in the tray no window is active, but the hidden main window is still listed
    // here. Before it exists the result is null and the box has no parent.
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto main_window = std::find_if(windows.begin(), windows.end(), [](QWidget* window) {
        return qobject_cast<QMainWindow*>(window) != nullptr;
    });
    return main_window != windows.end() ? *main_window : nullptr;
}

void MessageBoxUi::show_error(const QString& title, const QString& text) {
    show_box(box_parent(), QMessageBox::Critical, title, text);
}

void MessageBoxUi::show_warning(const QString& title, const QString& text) {
    show_box(box_parent(), QMessageBox::Warning, title, text);
}

void MessageBoxUi::show_info(const QString& title, const QString& text) {
    show_box(box_parent(), QMessageBox::Information, title, text);
}

bool MessageBoxUi::ask_yes_no(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, box_parent());
    box.setTextFormat(Qt::PlainText);
    // The answers read the same whether or not Qt's German translation could be loaded.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Nein"));
    box.setDefaultButton(QMessageBox::Yes);
    // Enter answers yes, while Escape or closing the box counts as no and returns false.
    box.setEscapeButton(QMessageBox::No);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

void MessageBoxUi::set_status(const QString& text) {
    panels_.set(PanelTexts::Panel::Status, text);
}

void MessageBoxUi::set_db_status(const QString& text) {
    panels_.set(PanelTexts::Panel::Database, text);
}

void MessageBoxUi::set_vpn_status(const QString& text) {
    panels_.set(PanelTexts::Panel::Vpn, text);
}

void MessageBoxUi::set_opcache_status(const QString& text) {
    panels_.set(PanelTexts::Panel::Opcache, text);
}
