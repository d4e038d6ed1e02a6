/*
 * Stacks rows into a two-column grid and reports outcomes in message boxes. The add_ methods all
 * write at next_row_ and move it on by one, so rows appear in the order of the calls and
 * add_buttons belongs last. Widgets become children of the dialog, which deletes them; returned
 * pointers are for reading and connecting only. A derived dialog builds its rows, connects the
 * action button itself and hands the result to present, which decides whether the dialog stays
 * open.
 */
#include "platform/ui/form_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Names and client messages are shown as they are, never taken for markup.
void show_plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Without this the box guesses the format from the text, and a name containing tags could be
    // rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

FormDialog::FormDialog(const QString& title, QWidget* parent) : QDialog(parent), grid_(new QGridLayout) {
    setWindowTitle(title);
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    // The layout holds the window at its size hint, so it grows and shrinks by itself when a note
    // row appears or goes.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->addLayout(grid_);
}

QLineEdit* FormDialog::add_entry_row(const QString& label, const QString& object_name, int width_chars,
                                     bool masked) {
    auto* entry = new QLineEdit(this);
    entry->setObjectName(object_name);
    // Measured in zeros of the entry's own font: with 8 pixels per zero, 20 characters give 160,
    // and the entry becomes 172 wide. The extra is needed because the fixed width also covers the
    // frame and the text margins.
    const int text_width = entry->fontMetrics().horizontalAdvance(QString(width_chars, QLatin1Char('0')));
    entry->setFixedWidth(text_width + 12);
    if (masked) {
        entry->setEchoMode(QLineEdit::Password);
        // 42 is the character code of "*". Only the display changes; text() still returns what was
        // typed.
        entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    }
    auto* caption = new QLabel(label, this);
    caption->setBuddy(entry);
    grid_->addWidget(caption, next_row_, 0, Qt::AlignLeft);
    grid_->addWidget(entry, next_row_, 1);
    ++next_row_;
    return entry;
}

QCheckBox* FormDialog::add_check_row(const QString& text, const QString& object_name) {
    auto* box = new QCheckBox(text, this);
    box->setObjectName(object_name);
    grid_->addWidget(box, next_row_++, 0, 1, 2, Qt::AlignLeft);
    return box;
}

void FormDialog::add_widget_row(const QString& label, QWidget* widget) {
    widget->setParent(this);
    auto* caption = new QLabel(label, this);
    caption->setBuddy(widget);
    // Aligned to the top so that the caption stays beside the first line of a tall widget.
    grid_->addWidget(caption, next_row_, 0, Qt::AlignLeft | Qt::AlignTop);
    grid_->addWidget(widget, next_row_, 1);
    ++next_row_;
}

void FormDialog::add_wide_row(QWidget* widget) {
    widget->setParent(this);
    grid_->addWidget(widget, next_row_++, 0, 1, 2);
}

void FormDialog::add_separator_row() {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid_->addWidget(line, next_row_++, 0, 1, 2);
}

void FormDialog::add_hint_row(const QString& text) {
    auto* hint = new QLabel(text, this);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setStyleSheet(QStringLiteral("color: #666666;"));
    grid_->addWidget(hint, next_row_++, 0, 1, 2, Qt::AlignLeft);
}

QPushButton* FormDialog::add_button_row(const QString& text, const QString& object_name) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(object_name);
    // A focused auto-default button would take Return as a click before keyPressEvent of the
    // dialog sees the key.
    button->setAutoDefault(false);
    grid_->addWidget(button, next_row_++, 1, Qt::AlignLeft);
    return button;
}

QLabel* FormDialog::add_note_row(const QString& object_name) {
    auto* note = new QLabel(this);
    note->setObjectName(object_name);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #b00000;"));
    // A hidden widget takes no room in the grid, so the row stays closed until set_note gives it
    // text.
    note->hide();
    grid_->addWidget(note, next_row_++, 1, Qt::AlignLeft);
    return note;
}

void FormDialog::set_note(QLabel* note, const QString& text) {
    note->setText(text);
    note->setVisible(!text.isEmpty());
}

// Only the cancel button is connected here. The action button does nothing until the caller
// connects the returned pointer.
QPushButton* FormDialog::add_buttons(const QString& action_text) {
    auto* action = new QPushButton(action_text, this);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    for (QPushButton* button : {action, cancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(action);
    row->addWidget(cancel);
    grid_->addLayout(row, next_row_++, 0, 1, 2);
    return action;
}

void FormDialog::show_error(const QString& title, const QString& text) {
    show_plain_box(this, QMessageBox::Critical, title, text);
}

// The box blocks until the user closes it, so accept runs only after the message was read. Any
// kind other than Done leaves the dialog and its entries as they are.
void FormDialog::present(const FormOutcome& outcome) {
    if (outcome.kind == FormOutcome::Kind::Done) {
        show_plain_box(this, QMessageBox::Information, outcome.title, outcome.text);
        accept();
        return;
    }
    show_error(outcome.title, outcome.text);
}

// Handling these keys here keeps QDialog from rejecting on Escape or clicking a default button on
// Return. Accepting the event also stops it from travelling on to a parent widget.
void FormDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}
