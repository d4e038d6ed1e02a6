/*
 * Drives the instance dialog the way a user would and checks layout, prefilled values, error
 * messages and the saved record. The fixture holds a temporary application folder and a visible
 * main window. Its open() builds a dialog on both and routes the dialog's error callback into the
 * errors list, so a refused save leaves an entry there. A test then looks up widgets by object
 * name, edits them, and either calls save() or sends key and mouse events. What counts afterwards
 * is result(), which is expected to hold a record after an accepted save and to stay empty after a
 * refusal or a cancel.
 */
#include "instances/ui/instance_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"

namespace {

// Dialogs live as locals of the test bodies, so they are gone before the fixture's members are
// destroyed. That order matters, because a dialog has owner as its parent and its error callback
// writes to errors.
class InstanceDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This is the web root a new instance is prefilled with. It has to exist, or a save with
        // the default web root would be refused before the field under test is reached.
        ASSERT_TRUE(QDir().mkpath(app.path() + "/instances/anwendung/www"));
        // The window gets a known size and place before it is shown, because the placement test
        // derives the dialog's position from it.
        owner.resize(600, 400);
        owner.move(200, 150);
        owner.show();
    }

    // Without a record the dialog opens for a new instance, with one it opens for editing. The
    // unique_ptr owns the dialog although owner is its Qt parent: a QObject deleted first removes
    // itself from its parent, so it is not deleted twice.
    std::unique_ptr<InstanceDialog> open(const std::optional<Instance>& record = std::nullopt) {
        auto dialog =
            std::make_unique<InstanceDialog>(&owner, QStringLiteral("Neue Instanz"), record, app.layout());
        // Replaces the error display with a record of its arguments, so the tests can read the
        // parent, title and text of each message. The captured fixture must outlive the dialog.
        dialog->show_error = [this](QWidget* parent, const QString& title, const QString& text) {
            errors.append({parent, title, text});
        };
        // show() returns at once, where exec() would hold the test in an event loop until the
        // dialog closed. Showing also lays the widgets out, which the tests that read geometries
        // and widths rely on.
        dialog->show();
        return dialog;
    }

    // Searches the whole tree below the dialog, so widgets inside nested boxes are found too. The
    // result is null when no widget has both the name and the type T; a base class such as QWidget
    // matches as well.
    template <typename T>
    static T* child(QWidget& dialog, const char* name) {
        return dialog.findChild<T*>(QString::fromLatin1(name));
    }

    static QLineEdit* entry(QWidget& dialog, const char* name) { return child<QLineEdit>(dialog, name); }

    // Grid position of a widget: row, column, column span.
    static std::tuple<int, int, int> cell(QWidget& dialog, QWidget* widget) {
        // With no name given, findChild prefers the match closest to the dialog, so a grid inside
        // a nested box does not take the place of the outer one.
        auto* grid = dialog.findChild<QGridLayout*>();
        for (int i = 0; i < grid->count(); ++i) {
            QLayoutItem* item = grid->itemAt(i);
            bool holds = item->widget() == widget;
            // A grid cell can hold a layout instead of a widget. A widget placed in such a layout
            // is reported with the cell of that layout; the search goes one level deep and no
            // further.
            if (!holds && item->layout() != nullptr) {
                holds = item->layout()->indexOf(widget) >= 0;
            }
            if (holds) {
                int row = 0, column = 0, row_span = 0, column_span = 0;
                grid->getItemPosition(i, &row, &column, &row_span, &column_span);
                return {row, column, column_span};
            }
        }
        // No real cell has a negative row or a span of 0, so a widget outside the grid fails each
        // comparison instead of matching by chance.
        return {-1, -1, 0};
    }

    // Finds the caption through the buddy link rather than by position, so a label that merely
    // stands beside the field does not count. Returns null when no label names the field as its
    // buddy.
    static QLabel* caption_of(QWidget& dialog, QWidget* field) {
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->buddy() == field) {
                return label;
            }
        }
        return nullptr;
    }

    // One call of the dialog's show_error callback, with its arguments in order.
    struct Error {
        QWidget* parent;
        QString title;
        QString text;
    };

    // Declared first and therefore destroyed last, so the application folder outlives the main
    // window.
    TempAppDir app;
    QWidget owner;
    // Grows over the whole test and is not cleared between saves; a second refusal is therefore
    // found at index 1.
    QList<Error> errors;
};

// Pins the grid: captions in column 0, fields in column 1, the browse button in column 2, and
// separator, hint and start option across all three columns.
TEST_F(InstanceDialogTest, RowsFromTopToBottom) {
    auto dialog = open();
    struct Row {
        const char* field;
        const char* caption;
    };
    const QList<Row> rows = {{"name", "Name"},
                             {"webroot", "Webroot (relativ)"},
                             {"host", "Bind-Adresse"},
                             {"port", "Port"},
                             {"proxy_subdomain", "Öffentliche Subdomain"},
                             {"proxy_proto", "Instanz-Protokoll"}};
    // Row 4 belongs to the separator, so the list skips it: the fifth entry, proxy_subdomain, is
    // expected in grid row 5 and proxy_proto in row 6.
    const QList<int> grid_rows = {0, 1, 2, 3, 5, 6};
    for (int i = 0; i < int(rows.size()); ++i) {
        QWidget* field = child<QWidget>(*dialog, rows[i].field);
        ASSERT_NE(field, nullptr) << rows[i].field;
        QLabel* caption = caption_of(*dialog, field);
        ASSERT_NE(caption, nullptr) << rows[i].field;
        // The captions are char literals with umlauts, as in "Öffentliche Subdomain", so they have
        // to be decoded as UTF-8 before the comparison.
        EXPECT_EQ(caption->text(), QString::fromUtf8(rows[i].caption));
        EXPECT_EQ(cell(*dialog, caption), std::make_tuple(grid_rows[i], 0, 1));
        // Just the row and column of the field are compared, not its span, since the width a field
        // takes is not the same in each row.
        EXPECT_EQ(std::get<0>(cell(*dialog, field)), grid_rows[i]);
        EXPECT_EQ(std::get<1>(cell(*dialog, field)), 1);
    }
    auto* browse = child<QPushButton>(*dialog, "browse");
    EXPECT_EQ(browse->text(), QStringLiteral("..."));
    EXPECT_EQ(cell(*dialog, browse), std::make_tuple(1, 2, 1));

    auto* separator = child<QFrame>(*dialog, "separator");
    EXPECT_EQ(separator->frameShape(), QFrame::HLine);
    EXPECT_EQ(cell(*dialog, separator), std::make_tuple(4, 0, 3));

    auto* domain = child<QLabel>(*dialog, "public_domain");
    EXPECT_EQ(domain->text(), "." + PROXY_PUBLIC_DOMAIN);
    QWidget* subdomain = entry(*dialog, "proxy_subdomain");
    // QRect::right() is left + width - 1, so the + 1 demands that the domain label starts directly
    // after the field with no gap. A field at left 100 with width 50 has right 149, and the label
    // must start at 150.
    EXPECT_EQ(domain->geometry().left(), subdomain->geometry().right() + 1);
    EXPECT_EQ(std::get<0>(cell(*dialog, domain)), 5);

    auto* hint = child<QLabel>(*dialog, "hint");
    EXPECT_EQ(
        hint->text(),
        QStringLiteral("Leer lassen = keine öffentliche URL. Die WG-IP wird vom Controller ermittelt."));
    EXPECT_EQ(hint->palette().color(QPalette::WindowText), QColor(0x66, 0x66, 0x66));
    EXPECT_EQ(cell(*dialog, hint), std::make_tuple(7, 0, 3));

    auto* autostart = child<QCheckBox>(*dialog, "autostart");
    EXPECT_EQ(autostart->text(), QStringLiteral("Instanz beim Start des Managers automatisch starten"));
    EXPECT_EQ(cell(*dialog, autostart), std::make_tuple(8, 0, 3));

    auto* save = child<QPushButton>(*dialog, "save");
    auto* cancel = child<QPushButton>(*dialog, "cancel");
    EXPECT_EQ(save->text(), QStringLiteral("Speichern"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(cell(*dialog, save), std::make_tuple(9, 0, 3));
    EXPECT_LT(save->geometry().right(), cancel->geometry().left());
    // At the right edge, below everything else.
    EXPECT_GT(cancel->geometry().right(), entry(*dialog, "name")->geometry().right());
}

// Compares differences of widths instead of absolute ones, so that frame and padding, which depend
// on the style, cancel out.
TEST_F(InstanceDialogTest, WidthsFollowTheCharacterCounts) {
    auto dialog = open();
    // The name field is the reference for the 50 character width; the other full-width fields must
    // equal it to the pixel.
    const int name = entry(*dialog, "name")->width();
    for (const char* field : {"webroot", "host", "port"}) {
        EXPECT_EQ(entry(*dialog, field)->width(), name) << field;
    }
    // Widths are counted in average digits, as the entries' text is measured.
    const auto text_width = [&](int chars) {
        // Measures the whole string at once, because multiplying the rounded width of a single
        // digit would multiply its rounding error too.
        return entry(*dialog, "name")->fontMetrics().horizontalAdvance(QString(chars, QLatin1Char('0')));
    };
    // The subdomain field is 28 characters wide and the name field 50. With digits of 7 pixels
    // that is 350 - 196, so the fields must differ by 154 pixels.
    EXPECT_EQ(name - entry(*dialog, "proxy_subdomain")->width(), text_width(50) - text_width(28));
    EXPECT_EQ(name - child<QPushButton>(*dialog, "browse")->width(), text_width(50) - text_width(4));
    auto* proto = child<QComboBox>(*dialog, "proxy_proto");
    // The combo box is checked by its length setting, as its pixel width also includes the
    // drop-down arrow of the style.
    EXPECT_EQ(proto->minimumContentsLength(), 12);
    EXPECT_FALSE(proto->isEditable());
}

TEST_F(InstanceDialogTest, ModalFixedAndPlacedBesideTheMainWindow) {
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Neue Instanz"));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->parentWidget(), &owner);
    // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    // The offset counts from the inner area of the main window, without its title bar and frame.
    // If that area starts at (200, 150), the dialog is expected at (280, 230).
    EXPECT_EQ(dialog->pos(), owner.mapToGlobal(QPoint(0, 0)) + QPoint(80, 80));
}

TEST_F(InstanceDialogTest, NewInstancePrefill) {
    auto dialog = open();
    EXPECT_EQ(entry(*dialog, "name")->text(), QString());
    // The expected path goes through toNativeSeparators because the field shows the separators of
    // the platform, which are backslashes on Windows.
    EXPECT_EQ(entry(*dialog, "webroot")->text(), QDir::toNativeSeparators("instances/anwendung/www"));
    EXPECT_EQ(entry(*dialog, "host")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(entry(*dialog, "port")->text(), QStringLiteral("8080"));
    EXPECT_EQ(entry(*dialog, "proxy_subdomain")->text(), QString());
    auto* proto = child<QComboBox>(*dialog, "proxy_proto");
    // Without a stored protocol of another spelling there are exactly two entries. A record with
    // an unknown protocol adds a third, as a later test shows.
    EXPECT_EQ(proto->count(), 2);
    EXPECT_EQ(proto->itemText(0), QStringLiteral("http"));
    EXPECT_EQ(proto->itemText(1), QStringLiteral("https"));
    EXPECT_EQ(proto->currentText(), QStringLiteral("http"));
    EXPECT_FALSE(child<QCheckBox>(*dialog, "autostart")->isChecked());
}

// The proxy URL is set in the record but not looked up in any field here; it has to come back
// unchanged through the save. Comparing the whole record at the end also reveals any other value
// that gets lost on the way.
TEST_F(InstanceDialogTest, RecordPrefillAndUnchangedProxyUrl) {
    Instance record;
    record.name = "Shop";
    record.webroot = "instances/anwendung/www";
    record.host = "0.0.0.0";
    record.port = 8081;
    record.autostart = true;
    record.proxy_subdomain = "shop";
    record.proxy_proto = "https";
    record.proxy_url = "https://shop.example.org";
    auto dialog = open(record);
    EXPECT_EQ(entry(*dialog, "name")->text(), QStringLiteral("Shop"));
    EXPECT_EQ(entry(*dialog, "host")->text(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(entry(*dialog, "port")->text(), QStringLiteral("8081"));
    EXPECT_EQ(entry(*dialog, "proxy_subdomain")->text(), QStringLiteral("shop"));
    EXPECT_EQ(child<QComboBox>(*dialog, "proxy_proto")->currentText(), QStringLiteral("https"));
    EXPECT_TRUE(child<QCheckBox>(*dialog, "autostart")->isChecked());

    entry(*dialog, "port")->setText("8082");
    dialog->save();
    // Stops the test here when the save was refused, since dereferencing an empty optional below
    // would be undefined behaviour.
    ASSERT_TRUE(dialog->result().has_value());
    Instance expected = record;
    // The web root comes back with the separators of the platform, so on Windows it differs from
    // the record even though nobody edited it.
    expected.webroot = QDir::toNativeSeparators(record.webroot);
    expected.port = 8082;
    EXPECT_EQ(*dialog->result(), expected);
}

// The stored spelling is kept for display and lower-cased on saving, so opening a record alone
// does not alter what the user sees.
TEST_F(InstanceDialogTest, StoredUpperCaseProtocolIsShownAndSavedInLowerCase) {
    Instance record;
    record.name = "Shop";
    record.webroot = "instances/anwendung/www";
    record.proxy_proto = "HTTPS";
    auto dialog = open(record);
    EXPECT_EQ(child<QComboBox>(*dialog, "proxy_proto")->currentText(), QStringLiteral("HTTPS"));
    dialog->save();
    ASSERT_TRUE(dialog->result().has_value());
    EXPECT_EQ(dialog->result()->proxy_proto, QStringLiteral("https"));
}

// An unknown protocol is neither replaced silently nor lost: it is shown, the save refuses it, and
// the dialog stays open until the user decides.
TEST_F(InstanceDialogTest, StoredUnknownProtocolIsRefusedUntilOneOfTheTwoIsPicked) {
    Instance record;
    record.name = "Shop";
    record.webroot = "instances/anwendung/www";
    record.proxy_proto = "ftp";
    auto dialog = open(record);
    auto* proto = child<QComboBox>(*dialog, "proxy_proto");
    EXPECT_EQ(proto->currentText(), QStringLiteral("ftp"));

    dialog->save();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(errors[0].text, QStringLiteral("Protokoll muss http oder https sein."));
    EXPECT_FALSE(dialog->result().has_value());
    EXPECT_TRUE(dialog->isVisible());

    // Once the user has picked one of the two, the stored value cannot be chosen again.
    proto->setCurrentIndex(1);
    // A QComboBox uses a QStandardItemModel unless it is given another model. The cast yields null
    // for any other type, and the assertion below catches that.
    auto* model = qobject_cast<QStandardItemModel*>(proto->model());
    ASSERT_NE(model, nullptr);
    // Index 2 is the stored "ftp", which follows http and https. The entry stays in the list but
    // is disabled after the choice of https.
    EXPECT_FALSE(model->item(2)->isEnabled());
    dialog->save();
    ASSERT_TRUE(dialog->result().has_value());
    EXPECT_EQ(dialog->result()->proxy_proto, QStringLiteral("https"));
}

TEST_F(InstanceDialogTest, ReturnSavesFromAnyFieldAndAFailureKeepsTheInput) {
    auto dialog = open();
    QLineEdit* port = entry(*dialog, "port");
    // The port is the value to be refused. The name is filled in as well, because an empty name is
    // checked earlier and its message would hide the one about the port.
    port->setText("0");
    entry(*dialog, "name")->setText("Shop");
    QTest::keyClick(port, Qt::Key_Return);

    ASSERT_EQ(errors.size(), 1);
    // The message must belong to the dialog, not to the main window, which is blocked while the
    // dialog is open.
    EXPECT_EQ(errors[0].parent, dialog.get());
    EXPECT_EQ(errors[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(errors[0].text, QStringLiteral("Der Port muss zwischen 1 und 65535 liegen."));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(port->text(), QStringLiteral("0"));
    EXPECT_EQ(entry(*dialog, "name")->text(), QStringLiteral("Shop"));

    // Leading zeros are accepted and dropped, so "0080" is saved as 80.
    port->setText("0080");
    // The key goes to the check box this time, to show that saving by Return does not depend on a
    // text field having the focus.
    QTest::keyClick(child<QCheckBox>(*dialog, "autostart"), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    // The dialog's own result() returns the record and hides the one of QDialog, so the base class
    // has to be named to get at the accepted code.
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Accepted);
    ASSERT_TRUE(dialog->result().has_value());
    EXPECT_EQ(dialog->result()->port, 80);
}

// Goes through three saves: one with a bad PHP line, one with a bad front controller, and one that
// is accepted. Each refused save adds one message, and the accepted one shows the normalised
// values.
TEST_F(InstanceDialogTest, WebServerAndPhpSettingsAreShownCheckedAndSaved) {
    Instance record;
    record.name = "Shop";
    record.webroot = "instances/anwendung/www";
    record.front_controller = "app.php";
    record.php_settings = "memory_limit = 64M";
    auto dialog = open(record);
    QLineEdit* front = entry(*dialog, "front_controller");
    auto* php = child<QPlainTextEdit>(*dialog, "php_settings");
    ASSERT_NE(front, nullptr);
    ASSERT_NE(php, nullptr);
    EXPECT_EQ(caption_of(*dialog, front)->text(), QStringLiteral("Front-Controller"));
    EXPECT_EQ(caption_of(*dialog, php)->text(), QStringLiteral("PHP-Einstellungen"));
    EXPECT_EQ(front->text(), QStringLiteral("app.php"));
    EXPECT_EQ(php->toPlainText(), QStringLiteral("memory_limit = 64M"));
    // Between the publication hint and the start option.
    auto* box = child<QWidget>(*dialog, "server_box");
    EXPECT_GT(box->geometry().top(), child<QLabel>(*dialog, "hint")->geometry().bottom());
    EXPECT_LT(box->geometry().bottom(), child<QCheckBox>(*dialog, "autostart")->geometry().top());

    // Return in the PHP settings starts a new line instead of saving.
    php->setFocus();
    // The cursor must stand at the end, so that Return opens a second line and does not split the
    // existing one.
    php->moveCursor(QTextCursor::End);
    QTest::keyClick(php, Qt::Key_Return);
    // The equals sign is missing on purpose. The text lands in the second line, which is the line
    // number the message has to name.
    QTest::keyClicks(php, "max_execution_time 30");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->result().has_value());

    dialog->save();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].text.startsWith("PHP-Einstellungen, Zeile 2: \"max_execution_time 30\""))
        << errors[0].text.toStdString();
    EXPECT_FALSE(dialog->result().has_value());

    front->setText("web/app.php");
    // The PHP settings are valid from here on, so the front controller with a folder in it is the
    // one thing left to refuse.
    php->setPlainText("memory_limit = 64M\nmax_execution_time = 30\n");
    dialog->save();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[1].text.startsWith("Der Front-Controller 'web/app.php' ist ungültig."));

    // A blank front controller is no error; it is saved as index.php. The PHP settings lose their
    // final line break on the way.
    front->setText(" ");
    dialog->save();
    ASSERT_TRUE(dialog->result().has_value());
    EXPECT_EQ(dialog->result()->front_controller, QStringLiteral("index.php"));
    EXPECT_EQ(dialog->result()->php_settings, QStringLiteral("memory_limit = 64M\nmax_execution_time = 30"));
}

TEST_F(InstanceDialogTest, ScheduledJobIsShownCheckedAndSaved) {
    // The script has to exist below the web root, or the save would refuse the job for that reason
    // and not for its interval. An empty file is enough.
    QFile script(app.path() + "/instances/anwendung/www/cron.php");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.close();
    Instance record;
    record.name = "Shop";
    record.webroot = "instances/anwendung/www";
    record.job_script = "cron.php";
    record.job_interval = 5;
    auto dialog = open(record);
    QLineEdit* job = entry(*dialog, "job_script");
    QLineEdit* interval = entry(*dialog, "job_interval");
    ASSERT_NE(job, nullptr);
    ASSERT_NE(interval, nullptr);
    EXPECT_EQ(caption_of(*dialog, job)->text(), QStringLiteral("Geplante Aufgabe"));
    EXPECT_EQ(caption_of(*dialog, interval)->text(), QStringLiteral("Intervall (Minuten)"));
    EXPECT_EQ(job->text(), QStringLiteral("cron.php"));
    EXPECT_EQ(interval->text(), QStringLiteral("5"));
    EXPECT_TRUE(child<QWidget>(*dialog, "server_box")->isAncestorOf(job));

    // 0 is just below the accepted range of 1 to 1440 minutes.
    interval->setText("0");
    dialog->save();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].text,
              QStringLiteral("Das Intervall der Aufgabe muss eine ganze Zahl von 1 bis 1440 Minuten sein."));
    EXPECT_FALSE(dialog->result().has_value());

    interval->setText("60");
    dialog->save();
    ASSERT_TRUE(dialog->result().has_value());
    EXPECT_EQ(dialog->result()->job_script, QStringLiteral("cron.php"));
    EXPECT_EQ(dialog->result()->job_interval, 60);
}

TEST_F(InstanceDialogTest, DeniedPathsAndTheSnippetFileAreShownCheckedAndSaved) {
    Instance record;
    record.name = "Mein Shop";
    record.webroot = "instances/anwendung/www";
    record.denied_paths = "/private\n/config/settings.php";
    auto dialog = open(record);
    auto* denied = child<QPlainTextEdit>(*dialog, "denied_paths");
    auto* snippet = child<QLabel>(*dialog, "snippet_file");
    ASSERT_NE(denied, nullptr);
    ASSERT_NE(snippet, nullptr);
    EXPECT_EQ(caption_of(*dialog, denied)->text(), QStringLiteral("Gesperrte Pfade"));
    EXPECT_EQ(caption_of(*dialog, snippet)->text(), QStringLiteral("Caddy-Ergänzung"));
    EXPECT_EQ(denied->toPlainText(), QStringLiteral("/private\n/config/settings.php"));
    EXPECT_EQ(child<QLabel>(*dialog, "denied_paths_hint")->text(),
              QStringLiteral("Ein Pfad je Zeile, etwa /private; gesperrt samt Inhalt (403)."));
    // Below the PHP settings, inside the same box.
    auto* box = child<QWidget>(*dialog, "server_box");
    EXPECT_TRUE(box->isAncestorOf(denied));
    EXPECT_TRUE(box->isAncestorOf(snippet));
    EXPECT_GT(denied->geometry().top(), child<QPlainTextEdit>(*dialog, "php_settings")->geometry().bottom());
    EXPECT_GT(snippet->geometry().top(), denied->geometry().bottom());

    // The file follows the name as it is typed, named as the logs are.
    EXPECT_EQ(snippet->text(), QDir::toNativeSeparators("caddy/sites/Mein_Shop.caddy") + " (wenn vorhanden)");
    // setText emits textChanged but not textEdited, so the label has to follow every change of the
    // name. Surrounding blanks are left out of the file name.
    entry(*dialog, "name")->setText("  Blog ");
    EXPECT_EQ(snippet->text(), QDir::toNativeSeparators("caddy/sites/Blog.caddy") + " (wenn vorhanden)");
    entry(*dialog, "name")->setText("");
    // With no name to build the file name from, an ellipsis takes its place.
    EXPECT_EQ(snippet->text(), QDir::toNativeSeparators("caddy/sites/….caddy") + " (wenn vorhanden)");
    // A name is needed again before the save below, because a missing name would be reported ahead
    // of the denied path.
    entry(*dialog, "name")->setText("Blog");

    // Return in the field starts a new line instead of saving.
    denied->setFocus();
    denied->moveCursor(QTextCursor::End);
    // The field already holds two lines, so Return opens the third, the one the message must name.
    QTest::keyClick(denied, Qt::Key_Return);
    QTest::keyClicks(denied, "../geheim");
    EXPECT_TRUE(dialog->isVisible());
    dialog->save();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].text.startsWith("Gesperrte Pfade, Zeile 3: \"../geheim\" ist kein gültiger Pfad."))
        << errors[0].text.toStdString();
    EXPECT_FALSE(dialog->result().has_value());

    // Covers trimming, the trailing slash and empty lines in one text: " /private/ " is stored as
    // /private, the empty line disappears, and /daten follows directly.
    denied->setPlainText(" /private/ \n\n/daten\n");
    dialog->save();
    ASSERT_TRUE(dialog->result().has_value());
    EXPECT_EQ(dialog->result()->denied_paths, QStringLiteral("/private\n/daten"));
}

// A focused push button in a Qt dialog normally takes Return as its own click. Here the key has to
// save even with the focus on Cancel.
TEST_F(InstanceDialogTest, ReturnOnTheCancelButtonStillSaves) {
    auto dialog = open();
    entry(*dialog, "name")->setText("Shop");
    auto* cancel = child<QPushButton>(*dialog, "cancel");
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_TRUE(dialog->result().has_value());
}

// The record is valid and would be accepted by a save, so an empty result can come only from the
// way the dialog was ended.
TEST_F(InstanceDialogTest, EscapeCancelAndCloseEndWithoutResult) {
    Instance record;
    record.name = "Shop";
    record.webroot = "instances/anwendung/www";
    const QList<std::function<void(InstanceDialog&)>> endings = {
        [](InstanceDialog& d) { QTest::keyClick(d.findChild<QLineEdit*>("name"), Qt::Key_Escape); },
        [](InstanceDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton); },
        [](InstanceDialog& d) { d.close(); },
    };
    for (const auto& end : endings) {
        // Each ending closes its dialog, so each round needs a new one.
        auto dialog = open(record);
        entry(*dialog, "proxy_subdomain")->setText("neu");
        end(*dialog);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->result().has_value());
    }
    // None of the three endings may run the checks of a save or report anything.
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(InstanceDialogTest, FolderPickerFillsTheWebrootRelativeOrAbsolute) {
    auto dialog = open();
    QTemporaryDir outside;
    // One answer for each click, taken in order: a folder inside the application folder, an empty
    // string for a cancelled picker, and a folder outside.
    QStringList answers = {app.path() + "/instances/anwendung/www", "", outside.path()};
    QStringList titles;
    QStringList start_dirs;
    // Stands in for the system's folder dialog and notes what it was called with. takeFirst needs
    // a remaining answer, so a further click requires a further entry in the list.
    dialog->pick_folder = [&](QWidget* parent, const QString& title, const QString& start_dir) {
        EXPECT_EQ(parent, dialog.get());
        titles.append(title);
        start_dirs.append(start_dir);
        return answers.takeFirst();
    };
    QLineEdit* webroot = entry(*dialog, "webroot");
    // Names a folder that does not exist, which makes the first picker fall back to the
    // application folder.
    webroot->setText("anderswo");
    auto* browse = child<QPushButton>(*dialog, "browse");

    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(webroot->text(), QDir::toNativeSeparators("instances/anwendung/www"));
    QTest::mouseClick(browse, Qt::LeftButton);  // cancelled
    EXPECT_EQ(webroot->text(), QDir::toNativeSeparators("instances/anwendung/www"));
    QTest::mouseClick(browse, Qt::LeftButton);
    // canonicalPath resolves symbolic links, which temporary folders are reached through on some
    // systems; the plain path could differ from the stored one there.
    EXPECT_EQ(webroot->text(), QDir::toNativeSeparators(QDir(outside.path()).canonicalPath()));

    EXPECT_EQ(titles, QStringList(3, QStringLiteral("Web-Verzeichnis auswählen")));
    // The picker opens where the web root is, or in the application folder while it names none.
    EXPECT_EQ(start_dirs[0], app.layout().BASE_DIR);
    // The second picker starts from the folder chosen by the first, so the relative text in the
    // field was resolved against the application folder.
    EXPECT_EQ(start_dirs[1], app.path() + "/instances/anwendung/www");
}

// Leaving the web root field shows the folder as it will be stored and the table shows it: relative to
// the application folder when inside it, otherwise absolute; a folder that does not exist stays as typed.
TEST_F(InstanceDialogTest, LeavingTheWebRootShowsItsStoredForm) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString stored = QDir::toNativeSeparators("instances/anwendung/www");
    // Pairs of typed and shown text. The second path takes a detour through "../www/" and the
    // third has blanks around it, yet both end in the same stored form as the first.
    const QList<QPair<QString, QString>> cases = {
        {app.path() + "/instances/anwendung/www", stored},
        {app.path() + "/instances/anwendung/www/../www/", stored},
        {"  instances/anwendung/www  ", stored},
        {outside.path(), QDir::toNativeSeparators(outside.path())},
        {"fehlt/www", "fehlt/www"},
        {"", ""},
    };
    auto dialog = open();
    for (const auto& [typed, shown] : cases) {
        SCOPED_TRACE(typed.toStdString());
        QLineEdit* webroot = entry(*dialog, "webroot");
        webroot->setText(typed);
        // setText does not emit editingFinished, so the signal is sent by hand in place of the
        // focus leaving the field.
        emit webroot->editingFinished();
        EXPECT_EQ(webroot->text(), shown);
    }
}

}  // namespace
