/*
 * Shows the editor for one instance and hands back the record only when it passes the checks. The
 * constructor fills the controls from an InstanceForm, form() collects them into one again, and
 * save passes that to read_instance_form. A failed check shows the error and leaves the dialog
 * open; a good one sets result_ and closes it. Meanwhile the web root is rewritten relative to the
 * application where its folder exists, and the snippet path follows the name as it is typed.
 */
#include "instances/ui/instance_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "instances/safe_name.h"
#include "settings/app_paths.h"

namespace {

// Sizes count characters and lines rather than pixels, so the controls grow with the font.
constexpr int ENTRY_CHARS = 50;
constexpr int SUBDOMAIN_CHARS = 28;
constexpr int PROTOCOL_CHARS = 12;
constexpr int BROWSE_CHARS = 4;
constexpr int PHP_SETTINGS_LINES = 4;
constexpr int JOB_INTERVAL_CHARS = 6;
constexpr int WORKERS_CHARS = 4;
constexpr int DENIED_PATHS_LINES = 3;
// Room for the frame and the inner margins of an entry or a button around its text.
constexpr int FRAME_PADDING = 12;

// Measured with "0": at 8 pixels a digit, 50 characters take 50 * 8 + 12 = 412 pixels.
int width_for_chars(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QString(chars, QLatin1Char('0'))) + FRAME_PADDING;
}

QLineEdit* new_entry(QWidget* parent, const QString& name, int chars, const QString& text) {
    auto* entry = new QLineEdit(text, parent);
    entry->setObjectName(name);
    entry->setFixedWidth(width_for_chars(entry, chars));
    return entry;
}

// The buddy has to exist already, which is why the constructor creates each control before its
// caption.
QLabel* new_caption(QWidget* parent, const QString& text, QWidget* buddy) {
    auto* caption = new QLabel(text, parent);
    caption->setTextFormat(Qt::PlainText);
    caption->setBuddy(buddy);
    return caption;
}

// The two protocols; a stored value that is neither is shown as it is, but cannot be picked again once
// the user has chosen one of the two.
QComboBox* new_protocol_list(QWidget* parent, const QString& value) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("proxy_proto"));
    combo->addItems(INSTANCE_PROTOCOLS);
    // These three lines fix the width at PROTOCOL_CHARS, so a long unknown value does not widen
    // the list.
    combo->setMinimumContentsLength(PROTOCOL_CHARS);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    int current = int(INSTANCE_PROTOCOLS.indexOf(value));
    // With the two protocols at 0 and 1, an unknown value is appended at 2. Disabling its item
    // bars the user from picking it, while setCurrentIndex can still show it.
    if (current < 0) {
        combo->addItem(value);
        current = combo->count() - 1;
        if (auto* model = qobject_cast<QStandardItemModel*>(combo->model())) {
            model->item(current)->setEnabled(false);
        }
    }
    combo->setCurrentIndex(current);
    return combo;
}

// A text field of several lines in which Return starts a new line and Tab moves on.
QPlainTextEdit* new_lines_entry(QWidget* parent, const QString& name, int lines, const QString& text) {
    auto* entry = new QPlainTextEdit(text, parent);
    entry->setObjectName(name);
    entry->setTabChangesFocus(true);
    entry->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The height follows the number of lines: 4 lines at 16 pixels give 4 * 16 + 12 = 76 pixels.
    // Longer text scrolls.
    entry->setFixedSize(width_for_chars(entry, ENTRY_CHARS),
                        entry->fontMetrics().lineSpacing() * lines + FRAME_PADDING);
    return entry;
}

QLabel* new_grey_hint(QWidget* parent, const QString& name, const QString& text) {
    auto* hint = new QLabel(text, parent);
    hint->setObjectName(name);
    hint->setTextFormat(Qt::PlainText);
    QPalette grey = hint->palette();
    grey.setColor(QPalette::WindowText, QColor(0x66, 0x66, 0x66));
    hint->setPalette(grey);
    return hint;
}

// The preset for pick_folder. It returns an empty string when the user cancels, which
// choose_webroot relies on.
QString pick_folder_with_qt(QWidget* parent, const QString& title, const QString& start_dir) {
    return QFileDialog::getExistingDirectory(parent, title, start_dir);
}

// The preset for show_error. Plain text matters here, since a message may quote what the user
// typed and "<" must not be read as markup. It returns once the box is closed.
void show_error_box(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

InstanceDialog::InstanceDialog(QWidget* parent, const QString& title, const std::optional<Instance>& instance,
                               const AppLayout& layout)
    : QDialog(parent), pick_folder(pick_folder_with_qt), show_error(show_error_box), layout_(layout) {
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);

    // Without an instance, instance_form still supplies a form, so the code below needs no second
    // path for a new entry.
    InstanceForm form = instance_form(instance);
    // An empty protocol would otherwise count as unknown and be appended to the list as a blank
    // entry.
    if (form.proxy_proto.isEmpty()) {
        form.proxy_proto = INSTANCE_PROTOCOLS.first();
    }
    // Has no control in the dialog; it is kept only so that form() can hand it back unchanged.
    proxy_url_ = form.proxy_url;

    auto* outer = new QVBoxLayout(this);
    // Ties the window to the layout's size hint: the user cannot resize it, and it adapts when a
    // label such as the snippet path gets longer.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);

    name_ = new_entry(this, QStringLiteral("name"), ENTRY_CHARS, form.name);
    grid->addWidget(new_caption(this, QStringLiteral("Name"), name_), 0, 0, Qt::AlignLeft);
    grid->addWidget(name_, 0, 1, Qt::AlignLeft);

    webroot_ = new_entry(this, QStringLiteral("webroot"), ENTRY_CHARS, form.webroot);
    browse_ = new QPushButton(QStringLiteral("..."), this);
    browse_->setObjectName(QStringLiteral("browse"));
    browse_->setFixedWidth(width_for_chars(browse_, BROWSE_CHARS));
    grid->addWidget(new_caption(this, QStringLiteral("Webroot (relativ)"), webroot_), 1, 0, Qt::AlignLeft);
    grid->addWidget(webroot_, 1, 1, Qt::AlignLeft);
    grid->addWidget(browse_, 1, 2, Qt::AlignLeft);

    host_ = new_entry(this, QStringLiteral("host"), ENTRY_CHARS, form.host);
    grid->addWidget(new_caption(this, QStringLiteral("Bind-Adresse"), host_), 2, 0, Qt::AlignLeft);
    grid->addWidget(host_, 2, 1, Qt::AlignLeft);

    port_ = new_entry(this, QStringLiteral("port"), ENTRY_CHARS, form.port);
    grid->addWidget(new_caption(this, QStringLiteral("Port"), port_), 3, 0, Qt::AlignLeft);
    grid->addWidget(port_, 3, 1, Qt::AlignLeft);

    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    // Spans all three columns, as the third one holds the browse button beside the web root.
    grid->addWidget(separator, 4, 0, 1, 3);

    subdomain_ = new_entry(this, QStringLiteral("proxy_subdomain"), SUBDOMAIN_CHARS, form.proxy_subdomain);
    auto* domain = new QLabel(u'.' + PROXY_PUBLIC_DOMAIN, this);
    domain->setObjectName(QStringLiteral("public_domain"));
    domain->setTextFormat(Qt::PlainText);
    auto* subdomain_row = new QHBoxLayout;
    // No gap, so that the entry and the fixed domain read as one host name. Only the part before
    // the dot is typed and stored in proxy_subdomain.
    subdomain_row->setSpacing(0);
    subdomain_row->addWidget(subdomain_);
    subdomain_row->addWidget(domain);
    subdomain_row->addStretch(1);
    grid->addWidget(new_caption(this, QStringLiteral("Öffentliche Subdomain"), subdomain_), 5, 0,
                    Qt::AlignLeft);
    grid->addLayout(subdomain_row, 5, 1);

    proto_ = new_protocol_list(this, form.proxy_proto);
    grid->addWidget(new_caption(this, QStringLiteral("Instanz-Protokoll"), proto_), 6, 0, Qt::AlignLeft);
    grid->addWidget(proto_, 6, 1, Qt::AlignLeft);

    grid->addWidget(
        new_grey_hint(
            this, QStringLiteral("hint"),
            QStringLiteral("Leer lassen = keine öffentliche URL. Die WG-IP wird vom Controller ermittelt.")),
        7, 0, 1, 3, Qt::AlignLeft);

    // What the web server and PHP do for this instance alone, above the start option.
    auto* server_box = new QGroupBox(QStringLiteral("Webserver und PHP"), this);
    server_box->setObjectName(QStringLiteral("server_box"));
    auto* server_form = new QFormLayout(server_box);
    // The controls from here on have server_box as their parent, yet form() reads them through
    // members like the others, so the grouping affects the display alone.
    front_controller_ =
        new_entry(server_box, QStringLiteral("front_controller"), ENTRY_CHARS, form.front_controller);
    server_form->addRow(new_caption(server_box, QStringLiteral("Front-Controller"), front_controller_),
                        front_controller_);
    workers_ = new_entry(server_box, QStringLiteral("workers"), WORKERS_CHARS, form.workers);
    workers_->setToolTip(
        QStringLiteral("Wie viele PHP-Prozesse gleichzeitig Anfragen beantworten (1 bis 32)."));
    server_form->addRow(new_caption(server_box, QStringLiteral("PHP-Worker"), workers_), workers_);
    php_settings_ =
        new_lines_entry(server_box, QStringLiteral("php_settings"), PHP_SETTINGS_LINES, form.php_settings);
    server_form->addRow(new_caption(server_box, QStringLiteral("PHP-Einstellungen"), php_settings_),
                        php_settings_);
    server_form->addRow(
        QString(),
        new_grey_hint(server_box, QStringLiteral("php_settings_hint"),
                      QStringLiteral("Eine Einstellung je Zeile, etwa memory_limit = 256M. Sie gelten "
                                     "ab dem nächsten Start der Instanz.")));
    job_script_ = new_entry(server_box, QStringLiteral("job_script"), ENTRY_CHARS, form.job_script);
    server_form->addRow(new_caption(server_box, QStringLiteral("Geplante Aufgabe"), job_script_),
                        job_script_);
    job_interval_ =
        new_entry(server_box, QStringLiteral("job_interval"), JOB_INTERVAL_CHARS, form.job_interval);
    server_form->addRow(new_caption(server_box, QStringLiteral("Intervall (Minuten)"), job_interval_),
                        job_interval_);
    server_form->addRow(
        QString(),
        new_grey_hint(
            server_box, QStringLiteral("job_hint"),
            QStringLiteral("PHP-Skript im Webroot, etwa cron.php; leer lassen = keine Aufgabe. Es "
                           "läuft, solange die Instanz läuft; die Ausgabe steht im Log „Aufgaben“.")));
    denied_paths_ =
        new_lines_entry(server_box, QStringLiteral("denied_paths"), DENIED_PATHS_LINES, form.denied_paths);
    server_form->addRow(new_caption(server_box, QStringLiteral("Gesperrte Pfade"), denied_paths_),
                        denied_paths_);
    server_form->addRow(QString(), new_grey_hint(server_box, QStringLiteral("denied_paths_hint"),
                                                 QStringLiteral("Ein Pfad je Zeile, etwa /private; "
                                                                "gesperrt samt Inhalt (403).")));
    snippet_file_ = new QLabel(server_box);
    snippet_file_->setObjectName(QStringLiteral("snippet_file"));
    snippet_file_->setTextFormat(Qt::PlainText);
    // The path can be marked and copied, so the administrator need not type it to create the file.
    snippet_file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    server_form->addRow(new_caption(server_box, QStringLiteral("Caddy-Ergänzung"), snippet_file_),
                        snippet_file_);
    // Called by hand once, because the name was set before textChanged is connected below. It
    // needs layout_, name_ and snippet_file_, so it cannot move further up.
    show_snippet_file();

    autostart_ = new QCheckBox(QStringLiteral("Instanz beim Start des Managers automatisch starten"), this);
    autostart_->setObjectName(QStringLiteral("autostart"));
    autostart_->setChecked(form.autostart);
    auto* start_rows = new QVBoxLayout;
    start_rows->addWidget(server_box);
    start_rows->addWidget(autostart_, 0, Qt::AlignLeft);
    grid->addLayout(start_rows, 8, 0, 1, 3);

    save_ = new QPushButton(QStringLiteral("Speichern"), this);
    save_->setObjectName(QStringLiteral("save"));
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Return belongs to "Speichern" whichever control has the focus.
    for (QPushButton* button : {browse_, save_, cancel_}) {
        // A push button with autoDefault clicks itself on Return while it has the focus. With that
        // off, the key goes on to keyPressEvent, which saves.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 9, 0, 1, 3);

    // editingFinished comes on Return as well as on leaving the field, so the path is already
    // rewritten when the same Return goes on to save.
    connect(webroot_, &QLineEdit::editingFinished, this, &InstanceDialog::show_stored_webroot);
    connect(name_, &QLineEdit::textChanged, this, &InstanceDialog::show_snippet_file);
    connect(browse_, &QPushButton::clicked, this, &InstanceDialog::choose_webroot);
    connect(save_, &QPushButton::clicked, this, &InstanceDialog::save);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // Last, because the size is only known once all the controls are in the layout.
    place_over_parent();
}

void InstanceDialog::place_over_parent() {
    adjustSize();
    // Without a parent the position is left to the window system. The offset counts from the
    // parent's top-level window, even if the parent is a control inside it.
    if (QWidget* owner = parentWidget()) {
        const QPoint corner = owner->window()->mapToGlobal(QPoint(0, 0));
        move(corner + QPoint(PLACEMENT_OFFSET, PLACEMENT_OFFSET));
    }
}

// Collects the texts as typed, neither trimmed nor checked; judging them is left to
// read_instance_form in save.
InstanceForm InstanceDialog::form() const {
    InstanceForm form;
    form.name = name_->text();
    form.webroot = webroot_->text();
    form.host = host_->text();
    form.port = port_->text();
    form.autostart = autostart_->isChecked();
    form.proxy_subdomain = subdomain_->text();
    // Returns a shown unknown protocol too, so saving without touching the list passes the old
    // value on.
    form.proxy_proto = proto_->currentText();
    form.front_controller = front_controller_->text();
    form.workers = workers_->text();
    form.php_settings = php_settings_->toPlainText();
    form.job_script = job_script_->text();
    form.job_interval = job_interval_->text();
    form.denied_paths = denied_paths_->toPlainText();
    form.proxy_url = proxy_url_;
    return form;
}

void InstanceDialog::save() {
    const InstanceFormResult outcome = read_instance_form(layout_, form());
    // Nothing is stored or closed on an error, so the user can correct the entries and save again.
    if (!outcome.instance) {
        show_error(this, QStringLiteral("Fehler"), outcome.error);
        return;
    }
    // Set before accept, which ends the exec in run_instance_dialog; the result is read right
    // after that.
    result_ = outcome.instance;
    accept();
}

void InstanceDialog::choose_webroot() {
    const QString current = resolve_app_path(layout_, webroot_->text().trimmed());
    // The picker opens in the folder now entered if it exists, otherwise in the application's base
    // folder.
    const QString start_dir = QFileInfo(current).isDir() ? current : layout_.BASE_DIR;
    const QString picked = pick_folder(this, QStringLiteral("Web-Verzeichnis auswählen"), start_dir);
    // An empty path means the picker was cancelled, and the entry keeps its text.
    if (!picked.isEmpty()) {
        webroot_->setText(make_relative_to_app(layout_, picked));
    }
}

void InstanceDialog::show_stored_webroot() {
    const QString typed = webroot_->text().trimmed();
    const QString resolved = resolve_app_path(layout_, typed);
    // A folder that does not exist is left as typed, for the error of "Speichern" to name it.
    if (!typed.isEmpty() && QFileInfo(resolved).isDir()) {
        // setText does not emit editingFinished, so this does not call itself again.
        webroot_->setText(make_relative_to_app(layout_, resolved));
    }
}

void InstanceDialog::show_snippet_file() {
    // Trimmed first, since safe_name would turn an outer space into "_": " Shop" would show as
    // "_Shop.caddy" instead of "Shop.caddy".
    const QString name = name_->text().trimmed();
    // An empty name would give the bare file name ".caddy", so a pattern is shown in its place.
    const QString file = name.isEmpty()
                             ? QStringLiteral("caddy/sites/….caddy")
                             : make_relative_to_app(layout_, instance_caddy_snippet_path(layout_, name));
    // The native separators are for display only; the label is not read back.
    snippet_file_->setText(QDir::toNativeSeparators(file) + QStringLiteral(" (wenn vorhanden)"));
}

// Sees only keys that the focused control has not used up. The fields of several lines take Return
// for a new line, so it does not save from there. Return and Escape are handled here in full and
// do not reach QDialog.
void InstanceDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            save();
            return;
        case Qt::Key_Escape:
            event->accept();
            // Leaves result_ unset, so the caller gets no instance, as with the cancel button.
            reject();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

std::optional<Instance> run_instance_dialog(QWidget* parent, const AppLayout& layout, const QString& title,
                                            const std::optional<Instance>& instance) {
    InstanceDialog dialog(parent, title, instance, layout);
    // Blocks until the dialog closes. Its return code is not needed, because result() holds an
    // instance only after a successful save.
    dialog.exec();
    return dialog.result();
}
