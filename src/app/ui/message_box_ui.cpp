#include "app/ui/message_box_ui.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void MessageBoxUi::Panel::show(const QString& new_text) {
    text = new_text;
    if (label) {
        label->setText(new_text);
        // Operations that report progress block the GUI thread right afterwards, so it is painted now.
        label->repaint();
    }
}

void MessageBoxUi::Panel::attach(QLabel* new_label) {
    label = new_label;
    if (label && text) {
        label->setText(*text);
    }
}

MessageBoxUi::MessageBoxUi(QWidget* owner) : owner_(owner) {}

void MessageBoxUi::attach(QWidget* owner, const Labels& labels) {
    owner_ = owner;
    status_.attach(labels.status);
    db_status_.attach(labels.db_status);
    vpn_status_.attach(labels.vpn_status);
    opcache_status_.attach(labels.opcache_status);
}

QWidget* MessageBoxUi::box_parent() const {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return owner_.data();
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
    box.setEscapeButton(QMessageBox::No);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

void MessageBoxUi::set_status(const QString& text) {
    status_.show(text);
}

void MessageBoxUi::set_db_status(const QString& text) {
    db_status_.show(text);
}

void MessageBoxUi::set_vpn_status(const QString& text) {
    vpn_status_.show(text);
}

void MessageBoxUi::set_opcache_status(const QString& text) {
    opcache_status_.show(text);
}
