#pragma once

#include <QDialog>
#include <QGridLayout>
#include <QString>

#include "platform/form_outcome.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The frame shared by the database dialogs: modal, fixed size, one column of labels and one of entries,
// the buttons aligned right below, and no key bindings (Return and Escape do nothing; closing the
// window is the same as "Abbrechen"). Their message boxes are owned by the dialog.
class FormDialog : public QDialog {
    Q_OBJECT

  public:
    FormDialog(const QString& title, QWidget* parent);

  protected:
    // An entry width_chars characters wide; masked entries show "*" for every character.
    QLineEdit* add_entry_row(const QString& label, const QString& object_name, int width_chars,
                             bool masked = false);
    QCheckBox* add_check_row(const QString& text, const QString& object_name);
    // Any other widget in the entry column beside its label; the dialog takes it over.
    void add_widget_row(const QString& label, QWidget* widget);
    // A widget across both columns, such as a group with rows of its own; the dialog takes it over.
    void add_wide_row(QWidget* widget);
    void add_separator_row();
    void add_hint_row(const QString& text);
    // A button in the entry column, for a dialog of its own that the row opens.
    QPushButton* add_button_row(const QString& text, const QString& object_name);
    // A line in the entry column under the row above, for a warning about what was typed there; hidden
    // while it has no text (set_note).
    QLabel* add_note_row(const QString& object_name);
    static void set_note(QLabel* note, const QString& text);
    // The action button and, rightmost, "Abbrechen", which closes the dialog.
    QPushButton* add_buttons(const QString& action_text);

    void show_error(const QString& title, const QString& text);
    // Error boxes keep the dialog open; the information box of a success closes it.
    void present(const FormOutcome& outcome);

    void keyPressEvent(QKeyEvent* event) override;

  private:
    QGridLayout* grid_;
    int next_row_ = 0;
};
