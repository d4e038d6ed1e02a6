/*
 * Drives the database dialogs through their real widgets, with no MariaDB server behind them.
 * Tests find line edits by object name and push buttons by their German caption, then check the
 * message boxes, the SQL handed over and whether the dialog is still visible. The SQL callback
 * comes from RecordingSql, which logs the call and answers with a preset result, so that result
 * has to be set before the click. A BoxAnswerer is created ahead of the clicks that raise message
 * boxes, and its list of seen boxes is read afterwards. The settings dialog tests share a fixture
 * that also counts saves and password changes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "database/admin_sql.h"
#include "database/ui/create_database_dialog.h"
#include "database/ui/create_database_user_dialog.h"
#include "database/ui/database_settings_dialog.h"
#include "database/ui/root_password_dialog.h"
#include "platform/app_error.h"
#include "support/box_answerer.h"

namespace {

// Walks the grid row by row and column by column, so the list comes out in reading order and can
// be compared as a whole. The dialog must contain a QGridLayout. Line edits in the grid add
// nothing.
QStringList texts_of_labels(const QWidget& dialog) {
    QStringList texts;
    const auto* grid = dialog.findChild<QGridLayout*>();
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            QLayoutItem* item = grid->itemAtPosition(row, column);
            // An empty cell gives a null item, and an item that holds a spacer or a nested layout
            // has no widget.
            if (item && item->widget()) {
                if (auto* label = qobject_cast<QLabel*>(item->widget())) {
                    // itemAtPosition() returns the same item for every cell it spans, so a hint
                    // across two columns would be listed twice. The check compares texts, which
                    // means two separate labels with equal text also count once.
                    if (!texts.contains(label->text())) {
                        texts << label->text();
                    }
                } else if (auto* box = qobject_cast<QCheckBox*>(item->widget())) {
                    if (!texts.contains(box->text())) {
                        texts << box->text();
                    }
                }
            }
        }
    }
    return texts;
}

// findChildren() does not follow the screen order, so the buttons are sorted by x to read from
// left to right. The positions mean something only once the layout has run, which is why the
// callers show the dialog first.
QStringList button_texts(const QWidget& dialog) {
    QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    QStringList texts;
    for (QPushButton* button : buttons) {
        texts << button->text();
        // A QPushButton inside a QDialog is autoDefault unless that is switched off, and Return in
        // a line edit would then press it. With the check here, a test that lists the buttons
        // covers this as well.
        EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    }
    return texts;
}

// The caption must match exactly, including the trailing dots of "Root-Passwort festlegen...".
// Callers use the result without looking at it, so they must pass a caption that exists.
QPushButton* button(const QWidget& dialog, const QString& text) {
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

// Searches by objectName, which makes the object names set in the dialogs part of what these tests
// depend on.
QLineEdit* entry(const QWidget& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
}

class RecordingSql {
  public:
    // The lambda captures this, so the recorder must outlive the dialog that holds the runner; the
    // tests declare it first. It reads next at call time, so a new value takes effect on the
    // following click.
    AdminSqlRunner runner() {
        return [this](const QString& sql, const QString& admin_password) {
            // One entry is the SQL, a bar and the admin password: the password "root pw " gives an
            // entry ending in "|root pw ", and a blank one leaves the bar at the end.
            calls.append(sql + QStringLiteral("|") + admin_password);
            return next;
        };
    }
    QStringList calls;
    // Stays in force until a test replaces it; a call does not use it up.
    OpResult next = OpResult::success();
};

TEST(CreateDatabaseDialogUi, RowsHintAndButtons) {
    RecordingSql sql;
    QWidget owner;
    CreateDatabaseDialog dialog(sql.runner(), &owner);
    dialog.show();
    // Lets the pending show and layout events run, so that the positions and widths compared below
    // are final.
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Datenbank anlegen"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.parentWidget(), &owner);
    // SetFixedSize ties the dialog to its size hint, so the user cannot resize it.
    EXPECT_EQ(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
    EXPECT_EQ(texts_of_labels(dialog),
              (QStringList{QStringLiteral("Datenbankname"), QStringLiteral("Root/Admin-Passwort"),
                           QStringLiteral("Leer lassen, falls kein Root-Passwort gesetzt ist.")}));
    EXPECT_EQ(button_texts(dialog), (QStringList{QStringLiteral("Anlegen"), QStringLiteral("Abbrechen")}));
    EXPECT_TRUE(
        dialog.findChild<QLabel*>(QStringLiteral("hint"))->styleSheet().contains(QStringLiteral("#666666")));
    EXPECT_TRUE(entry(dialog, "database")->text().isEmpty());
    EXPECT_EQ(entry(dialog, "database")->width(), entry(dialog, "admin_password")->width());

    QLineEdit* password = entry(dialog, "admin_password");
    password->setText(QStringLiteral("abc"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // displayText() returns the masked form with one mask character per typed character, so "abc"
    // has to appear as three asterisks.
    EXPECT_EQ(password->displayText(), QStringLiteral("***"));
}

// Clicks the same button three times on one dialog: with a blank name, with a failing runner and
// with a succeeding one. The dialog may close only after the third click.
TEST(CreateDatabaseDialogUi, EmptyNameKeepsTheDialogOpenAndSuccessClosesIt) {
    RecordingSql sql;
    CreateDatabaseDialog dialog(sql.runner(), nullptr);
    dialog.show();
    BoxAnswerer boxes;
    // Two spaces have to count as no name at all, so a plain check for an empty text would not be
    // enough.
    entry(dialog, "database")->setText(QStringLiteral("  "));
    button(dialog, QStringLiteral("Anlegen"))->click();
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Bitte einen Datenbanknamen eingeben."));
    EXPECT_EQ(boxes.seen[0].parent, &dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(sql.calls.isEmpty());

    sql.next = OpResult::failure(QStringLiteral("MariaDB läuft nicht."));
    entry(dialog, "database")->setText(QStringLiteral("shop"));
    entry(dialog, "admin_password")->setText(QStringLiteral("root pw "));
    button(dialog, QStringLiteral("Anlegen"))->click();
    ASSERT_EQ(boxes.seen.size(), 2);
    EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Datenbank konnte nicht angelegt werden"));
    EXPECT_EQ(boxes.seen[1].text, QStringLiteral("MariaDB läuft nicht."));
    EXPECT_TRUE(dialog.isVisible());

    sql.next = OpResult::success();
    // The fields are not filled again: after the failure the dialog must still hold the name and
    // password for another try.
    button(dialog, QStringLiteral("Anlegen"))->click();
    ASSERT_EQ(boxes.seen.size(), 3);
    EXPECT_EQ(boxes.seen[2].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.seen[2].title, QStringLiteral("Erfolgreich"));
    EXPECT_EQ(boxes.seen[2].text, QStringLiteral("Datenbank 'shop' wurde angelegt."));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Three clicks but two calls, because the blank name was turned down before the runner was
    // reached.
    ASSERT_EQ(sql.calls.size(), 2);
    // The trailing space belongs to the password and must survive, unlike blanks around a name.
    EXPECT_TRUE(sql.calls[1].endsWith(QStringLiteral("|root pw ")));
}

// QMessageBox guesses the format by default and would render "<b>" as bold type. Names typed by
// the user and messages from the server can both contain markup, so the failure box and the
// success box are each checked.
TEST(CreateDatabaseDialogUi, BoxesShowNamesAndMessagesAsPlainText) {
    RecordingSql sql;
    CreateDatabaseDialog dialog(sql.runner(), nullptr);
    dialog.show();
    BoxAnswerer boxes;
    sql.next = OpResult::failure(QStringLiteral("<b>ERROR</b> 1064"));
    entry(dialog, "database")->setText(QStringLiteral("<b>x</b>"));
    button(dialog, QStringLiteral("Anlegen"))->click();
    sql.next = OpResult::success();
    button(dialog, QStringLiteral("Anlegen"))->click();
    ASSERT_EQ(boxes.seen.size(), 2);
    for (const SeenBox& box : boxes.seen) {
        EXPECT_EQ(box.format, Qt::PlainText) << box.text.toStdString();
    }
    EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Datenbank '<b>x</b>' wurde angelegt."));
}

// By default a QDialog closes on Escape and lets Return press a default button. Here neither key
// may do anything, which leaves the buttons as the way to submit or cancel.
TEST(CreateDatabaseDialogUi, NoKeyBindings) {
    RecordingSql sql;
    CreateDatabaseDialog dialog(sql.runner(), nullptr);
    dialog.show();
    // A valid name is filled in so that a Return that did submit would show up as a recorded call
    // and not be stopped by the name check.
    entry(dialog, "database")->setText(QStringLiteral("shop"));
    QTest::keyClick(entry(dialog, "database"), Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(sql.calls.isEmpty());
    button(dialog, QStringLiteral("Abbrechen"))->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(CreateDatabaseUserDialogUi, RowsHintAndSubmit) {
    RecordingSql sql;
    CreateDatabaseUserDialog dialog(sql.runner(), nullptr);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Datenbank-Benutzer anlegen"));
    // The hint is a single label with a line break inside, so it is one entry in the list.
    EXPECT_EQ(
        texts_of_labels(dialog),
        (QStringList{QStringLiteral("Benutzername"), QStringLiteral("Passwort"), QStringLiteral("Datenbank"),
                     QStringLiteral("Zugriff von Host"), QStringLiteral("Root/Admin-Passwort"),
                     QStringLiteral("Der Benutzer erhält alle Rechte nur auf die angegebene Datenbank.\n"
                                    "Für PHP auf demselben Rechner ist 'localhost' passend.")}));
    EXPECT_EQ(button_texts(dialog),
              (QStringList{QStringLiteral("Benutzer anlegen"), QStringLiteral("Abbrechen")}));
    // The host is preset, which is why the message for the untouched form below names just the
    // other three fields.
    EXPECT_EQ(entry(dialog, "user_host")->text(), QStringLiteral("localhost"));
    EXPECT_EQ(entry(dialog, "password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(entry(dialog, "admin_password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(entry(dialog, "user")->echoMode(), QLineEdit::Normal);

    BoxAnswerer boxes;
    button(dialog, QStringLiteral("Benutzer anlegen"))->click();
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Benutzername, Passwort und Datenbank sind erforderlich."));
    EXPECT_TRUE(dialog.isVisible());

    entry(dialog, "user")->setText(QStringLiteral("web"));
    entry(dialog, "password")->setText(QStringLiteral("AUTO"));
    entry(dialog, "database")->setText(QStringLiteral("shop"));
    button(dialog, QStringLiteral("Benutzer anlegen"))->click();
    ASSERT_EQ(boxes.seen.size(), 2);
    EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Benutzer 'web' wurde angelegt und auf 'shop' berechtigt."));
    EXPECT_FALSE(dialog.isVisible());
    // One call in total: the click on the incomplete form never reached the runner.
    ASSERT_EQ(sql.calls.size(), 1);
    EXPECT_TRUE(sql.calls[0].contains(QStringLiteral("IDENTIFIED BY 'AUTO'")));
}

// Shows a DatabaseSettingsDialog on default settings, with callbacks that count. The dialog writes
// into the settings member directly, so tests read the outcome of a save from there.
class SettingsDialogUi : public ::testing::Test {
  protected:
    SettingsDialogUi()
        : dialog(
              settings, [this] { persist(); }, {sql.runner(), [this] { ++passwords_set; }}, nullptr) {
        dialog.show();
    }

    // Plays the step that stores the settings. The counter goes up before the throw, so a failed
    // attempt counts too.
    void persist() {
        ++persisted;
        if (!persist_error.isEmpty()) {
            throw AppError(persist_error);
        }
    }

    DbSettings settings;
    int persisted = 0;
    QString persist_error;
    RecordingSql sql;
    int passwords_set = 0;
    // Must stay the last member. Members are constructed in declaration order, and the initialiser
    // of the dialog already uses settings and sql; on destruction the dialog goes first, while
    // everything its callbacks refer to still exists.
    DatabaseSettingsDialog dialog;
};

TEST_F(SettingsDialogUi, RowsAndInitialValues) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("MariaDB konfigurieren"));
    // Check box captions appear among the labels, in the order of the grid.
    EXPECT_EQ(
        texts_of_labels(dialog),
        (QStringList{QStringLiteral("MariaDB verwenden"), QStringLiteral("Host"), QStringLiteral("Port"),
                     QStringLiteral("Datenbank beim Start des Managers automatisch starten"),
                     QStringLiteral("phpMyAdmin verwenden"), QStringLiteral("phpMyAdmin Host"),
                     QStringLiteral("phpMyAdmin Port"),
                     QStringLiteral("phpMyAdmin beim Start des Managers automatisch starten")}));
    EXPECT_EQ(button_texts(dialog), (QStringList{QStringLiteral("Root-Passwort festlegen..."),
                                                 QStringLiteral("Speichern"), QStringLiteral("Abbrechen")}));
    EXPECT_EQ(entry(dialog, "database_host")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(entry(dialog, "database_port")->text(), QStringLiteral("3306"));
    EXPECT_EQ(entry(dialog, "phpmyadmin_port")->text(), QStringLiteral("8090"));
    EXPECT_TRUE(dialog.findChild<QCheckBox*>(QStringLiteral("database_autostart"))->isChecked());
}

TEST_F(SettingsDialogUi, BadPortKeepsTheDialogOpenAndSavesNothing) {
    BoxAnswerer boxes;
    // Both ports are wrong, yet one box is expected: checking stops at the first error, and the
    // database port comes before the phpMyAdmin port. 0 lies just below the allowed range.
    entry(dialog, "database_port")->setText(QStringLiteral("0"));
    entry(dialog, "phpmyadmin_port")->setText(QStringLiteral("abc"));
    button(dialog, QStringLiteral("Speichern"))->click();
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Der DB-Port muss zwischen 1 und 65535 liegen."));
    EXPECT_EQ(boxes.seen[0].parent, &dialog);
    EXPECT_TRUE(dialog.isVisible());
    // Still equal to the defaults, so all fields have to be checked before the first value is
    // written.
    EXPECT_EQ(settings, DbSettings());
    EXPECT_EQ(persisted, 0);
}

TEST_F(SettingsDialogUi, SaveWritesAllValuesThenPersists) {
    dialog.findChild<QCheckBox*>(QStringLiteral("database_enabled"))->setChecked(false);
    entry(dialog, "database_host")->setText(QStringLiteral(""));
    entry(dialog, "database_port")->setText(QStringLiteral(" 3310 "));
    entry(dialog, "phpmyadmin_host")->setText(QStringLiteral(" 0.0.0.0 "));
    entry(dialog, "phpmyadmin_port")->setText(QStringLiteral("8091"));
    dialog.findChild<QCheckBox*>(QStringLiteral("phpmyadmin_autostart"))->setChecked(false);
    button(dialog, QStringLiteral("Speichern"))->click();
    EXPECT_EQ(persisted, 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(settings.database_enabled);
    EXPECT_EQ(settings.database_host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings.database_port, 3310);
    EXPECT_EQ(settings.phpmyadmin_host, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(settings.phpmyadmin_port, 8091);
    EXPECT_FALSE(settings.phpmyadmin_autostart);
    // This box was not touched, so saving has to carry over its initial state.
    EXPECT_TRUE(settings.database_autostart);
}

// persist() throws AppError out of the save callback. The dialog has to catch it, show its text
// unchanged and stay open so that the user can try again.
TEST_F(SettingsDialogUi, FailedSaveIsShownAndTheDialogStays) {
    BoxAnswerer boxes;
    persist_error = QStringLiteral("server.ini: Zugriff verweigert");
    button(dialog, QStringLiteral("Speichern"))->click();
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("server.ini: Zugriff verweigert"));
    EXPECT_TRUE(dialog.isVisible());
}

// The click on "Root-Passwort festlegen..." does not return until the modal password dialog is
// closed, so the steps inside that dialog run from a timer that was queued beforehand.
TEST_F(SettingsDialogUi, RootPasswordDialogOpensOverItAndReportsTheNewPassword) {
    // This one result answers both SQL calls. For the lookup of the root accounts, "Host" is the
    // column header and "localhost" the single row; for the password change, just the success flag
    // matters.
    sql.next = {true, QStringLiteral("Host\nlocalhost")};
    BoxAnswerer boxes;
    // Filled inside the timer callback and compared after the click, when the password dialog has
    // already closed.
    QStringList labels;
    QList<QLineEdit::EchoMode> modes;
    QWidget* root_parent = nullptr;
    // A zero timer fires as soon as an event loop runs, which here is the nested loop of the modal
    // dialog.
    QTimer::singleShot(0, [&] {
        auto* root = qobject_cast<RootPasswordDialog*>(QApplication::activeModalWidget());
        // A failing ASSERT leaves just the lambda; the test body still carries on after the click.
        ASSERT_NE(root, nullptr);
        root_parent = root->parentWidget();
        labels = texts_of_labels(*root);
        for (const char* name : {"current_password", "new_password", "repeated_password"}) {
            modes << entry(*root, name)->echoMode();
        }
        entry(*root, "new_password")->setText(QStringLiteral("Neu-1"));
        entry(*root, "repeated_password")->setText(QStringLiteral("Neu-2"));
        // "Neu-1" against "Neu-2": the mismatch has to be caught before any SQL is sent.
        button(*root, QStringLiteral("Festlegen"))->click();
        EXPECT_TRUE(root->isVisible()) << "a mismatch keeps the dialog open";
        EXPECT_EQ(passwords_set, 0);
        entry(*root, "repeated_password")->setText(QStringLiteral("Neu-1"));
        button(*root, QStringLiteral("Festlegen"))->click();
        EXPECT_FALSE(root->isVisible());
    });
    button(dialog, QStringLiteral("Root-Passwort festlegen..."))->click();

    EXPECT_EQ(root_parent, &dialog);
    EXPECT_EQ(labels, (QStringList{
                          QStringLiteral("Aktuelles Root-Passwort"),
                          QStringLiteral("Leer lassen, falls root noch kein Passwort hat."),
                          QStringLiteral("Neues Root-Passwort"), QStringLiteral("Neues Passwort wiederholen"),
                          QStringLiteral("Das Passwort wird nirgends gespeichert; phpMyAdmin und die "
                                         "Dialoge\nfragen bei Bedarf danach.")}));
    EXPECT_EQ(modes, (QList<QLineEdit::EchoMode>(3, QLineEdit::Password)));
    ASSERT_EQ(boxes.seen.size(), 2);
    EXPECT_EQ(boxes.seen[0].text,
              QStringLiteral("Die beiden Eingaben des neuen Root-Passworts stimmen nicht überein."));
    EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Information);
    EXPECT_EQ(passwords_set, 1);
    // The lookup of the hosts and the change itself; the mismatched attempt added no call.
    ASSERT_EQ(sql.calls.size(), 2);
    // The batch is built for the host that the lookup returned. It ends in a bare bar because the
    // current password was left blank.
    EXPECT_EQ(sql.calls[1], root_password_batch({QStringLiteral("localhost")}, QStringLiteral("Neu-1")) +
                                QStringLiteral("|"));
    // The settings dialog stays open and has saved nothing.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(persisted, 0);
}

}  // namespace
