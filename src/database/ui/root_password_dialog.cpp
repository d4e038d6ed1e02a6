/*
 * Changes root's password through submit_root_password, which gets the three entries and the
 * AdminSqlRunner. The constructor builds the form, and a click on the button leads to submit,
 * which tells password_set_ about a success and then passes the outcome to present. The dialog
 * keeps the passwords in its entry fields only.
 */
#include "database/ui/root_password_dialog.h"

#include <QLineEdit>
#include <QPushButton>

#include "database/root_password_form.h"

namespace {
constexpr int ENTRY_WIDTH = 30;
}

RootPasswordDialog::RootPasswordDialog(AdminSqlRunner run_admin_sql, std::function<void()> password_set,
                                       QWidget* parent)
    : FormDialog(QStringLiteral("Root-Passwort festlegen"), parent),
      run_admin_sql_(std::move(run_admin_sql)),
      password_set_(std::move(password_set)) {
    current_password_ = add_entry_row(QStringLiteral("Aktuelles Root-Passwort"),
                                      QStringLiteral("current_password"), ENTRY_WIDTH, true);
    add_hint_row(QStringLiteral("Leer lassen, falls root noch kein Passwort hat."));
    new_password_ = add_entry_row(QStringLiteral("Neues Root-Passwort"), QStringLiteral("new_password"),
                                  ENTRY_WIDTH, true);
    repeated_password_ = add_entry_row(QStringLiteral("Neues Passwort wiederholen"),
                                       QStringLiteral("repeated_password"), ENTRY_WIDTH, true);
    add_hint_row(
        QStringLiteral("Das Passwort wird nirgends gespeichert; phpMyAdmin und die Dialoge\n"
                       "fragen bei Bedarf danach."));
    QPushButton* set = add_buttons(QStringLiteral("Festlegen"));
    connect(set, &QPushButton::clicked, this, &RootPasswordDialog::submit);
}

void RootPasswordDialog::submit() {
    // The braces fill the argument by position: current, new, repeated. All three are texts, so a
    // changed order would compile and mix them up.
    const FormOutcome outcome = submit_root_password(
        {current_password_->text(), new_password_->text(), repeated_password_->text()}, run_admin_sql_);
    // password_set_ may be empty and is then skipped. It runs before present, so the listener has
    // been told by the time the outcome is shown.
    if (outcome.kind == FormOutcome::Kind::Done && password_set_) {
        password_set_();
    }
    present(outcome);
}
