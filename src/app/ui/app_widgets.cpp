/*
 * Builds the main window's widget tree and returns pointers to the widgets that other code has to
 * reach. build_app_widgets() stacks the sections from top to bottom; small helpers make the
 * labels, button rows, panels and the table, so equal parts look and behave alike. No clicks are
 * connected here: the buttons only get their text and an object name. Layouts have their own
 * spacing set to 0 where gaps are added by hand, so the constants below decide the distances. Qt's
 * parent ownership keeps the widgets alive, so the returned pointers are valid only as long as the
 * window's content is.
 */
#include "app/ui/app_widgets.h"

#include <QAction>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

#include "vpn/ui/vpn_status_label.h"

namespace {

constexpr int AREA_MARGIN = 12;
constexpr int SECTION_GAP = 12;
constexpr int STATUS_GAP = 10;
constexpr int BUTTON_GAP = 6;
constexpr int SEPARATOR_GAP = 10;
// Room for the margins of a table cell around its text.
constexpr int CELL_MARGINS = 12;

const QString PENDING_STATUS = QStringLiteral("Status wird geprüft...");

// A row of buttons from left to right with BUTTON_GAP between neighbours.
class ButtonRow {
  public:
    // The layout is borrowed, and first_ only knows about buttons added through this object;
    // spacing put into the layout directly is not noticed.
    explicit ButtonRow(QBoxLayout* layout) : layout_(layout) {}

    // The gap goes in front of a button, not behind it, so a row neither starts nor ends with a
    // stray gap. The button is created without a parent and gets one through the layout, at the
    // latest when that layout is attached to a widget.
    QPushButton* add(const QString& text, const QString& operation) {
        if (!first_) {
            layout_->addSpacing(BUTTON_GAP);
        }
        first_ = false;
        auto* button = new QPushButton(text);
        button->setObjectName(operation);
        layout_->addWidget(button);
        return button;
    }

    // A button whose click is its first operation and whose arrow opens a menu of further ones.
    QToolButton* add_menu_button(const QString& text, const QString& operation) {
        if (!first_) {
            layout_->addSpacing(BUTTON_GAP);
        }
        first_ = false;
        auto* button = new QToolButton;
        button->setText(text);
        button->setObjectName(operation);
        // In this mode the main part of the button still sends its own click; only the arrow opens
        // the menu.
        button->setPopupMode(QToolButton::MenuButtonPopup);
        // setMenu() does not take ownership, so the menu is made a child of the button and is
        // deleted with it.
        button->setMenu(new QMenu(button));
        // Tool buttons are fixed in size by default; with Preferred the layout may stretch this
        // one to the height of its row.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        layout_->addWidget(button);
        return button;
    }

    void add_separator() {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        layout_->addSpacing(SEPARATOR_GAP);
        layout_->addWidget(line);
        layout_->addSpacing(SEPARATOR_GAP);
        // The separator brings its own gap, so the next button must not add BUTTON_GAP: it stands
        // 10 pixels from the line, not 16.
        first_ = true;
    }

  private:
    QBoxLayout* layout_;
    bool first_ = true;
};

// Label may be a QLabel subclass that can be constructed from a text; the caller gets back the
// exact type it asked for.
template <typename Label = QLabel>
Label* new_label(const QString& text, const QString& name) {
    auto* label = new Label(text);
    label->setObjectName(name);
    // Messages carry paths and tool output; they are never markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// A status text must not widen the window: a long message is cut at the window's edge instead.
template <typename Label = QLabel>
Label* new_status_label(const QString& text, const QString& name) {
    Label* label = new_label<Label>(text, name);
    // Ignored makes the layout disregard the width of the text, so the label gets only the space
    // its stretch factor wins. A caller therefore has to add it with a stretch or let it fill a
    // whole row, or it may shrink to nothing.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// Creates the empty table from instance_columns(); the index in that list is the column number.
// Rows are flat, so the tree's expand arrows are switched off, and one whole row is selected at a
// time.
QTreeWidget* new_instance_table() {
    auto* tree = new QTreeWidget;
    tree->setObjectName(QStringLiteral("tree"));
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);

    const QList<InstanceColumn>& columns = instance_columns();
    tree->setColumnCount(int(columns.size()));
    QTreeWidgetItem* heading = tree->headerItem();
    for (int column = 0; column < int(columns.size()); ++column) {
        heading->setText(column, columns[column].heading);
        // The id lets code identify a column without relying on its translated heading or
        // position.
        heading->setData(column, Qt::UserRole, columns[column].id);
        heading->setTextAlignment(column, columns[column].alignment);
        // The width is measured with the font the table has now; a later font change does not
        // adjust it.
        tree->setColumnWidth(column, instance_column_width(columns[column], tree->fontMetrics()));
        if (columns[column].stretches) {
            // Stretch mode computes the width itself, so the 330 set for "webroot" gives way to
            // whatever is left. The other columns need 890 pixels together, or more if the address
            // text asks for it.
            tree->header()->setSectionResizeMode(column, QHeaderView::Stretch);
        }
    }
    // The fixed widths leave the stretching column room down to the window's smallest size, so every
    // column stays in view without a horizontal scroll bar.
    tree->header()->setStretchLastSection(false);
    // The user cannot drag columns, so what is seen keeps the order of instance_columns().
    tree->header()->setSectionsMovable(false);
    return tree;
}

// A status text on the left and buttons on the right.
QHBoxLayout* new_status_row(QLabel* status, QHBoxLayout** buttons) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    // The stretch of 1 gives all spare width to the status text, which pushes the buttons to the
    // right edge.
    row->addWidget(status, 1);
    row->addSpacing(BUTTON_GAP);
    *buttons = new QHBoxLayout;
    (*buttons)->setSpacing(0);
    // The button layout is handed out empty; the caller fills it afterwards, and buttons added
    // later still land in this row.
    row->addLayout(*buttons);
    return row;
}

// A captioned frame with one status row.
QGroupBox* new_panel(const QString& caption, QLabel* status, QHBoxLayout** buttons) {
    auto* frame = new QGroupBox(caption);
    auto* rows = new QVBoxLayout(frame);
    rows->addLayout(new_status_row(status, buttons));
    return frame;
}

// The MariaDB frame: the server's row, the hint about root's password (shown while root has none) and
// phpMyAdmin's row.
QGroupBox* new_database_panel(AppWidgets& w) {
    // Fills the database members of w while it builds the frame, so those pointers are null until
    // this has run.
    QHBoxLayout* db_buttons = nullptr;
    w.db_status_label = new_status_label(PENDING_STATUS, QStringLiteral("db_status_var"));
    QGroupBox* frame = new_panel(QStringLiteral("MariaDB"), w.db_status_label, &db_buttons);
    ButtonRow db_row(db_buttons);
    w.configure_database =
        db_row.add(QStringLiteral("DB konfigurieren"), QStringLiteral("configure_database"));
    w.stop_database = db_row.add(QStringLiteral("DB stoppen"), QStringLiteral("stop_database"));
    w.start_database = db_row.add(QStringLiteral("DB starten"), QStringLiteral("start_database"));
    w.create_database_dialog =
        db_row.add(QStringLiteral("Datenbank anlegen"), QStringLiteral("create_database_dialog"));
    w.create_database_user =
        db_row.add(QStringLiteral("DB-Benutzer"), QStringLiteral("create_database_user"));
    // One button for the dumps: its click makes one, its menu also restores one.
    w.back_up_databases =
        db_row.add_menu_button(QStringLiteral("Sicherung"), QStringLiteral("back_up_databases"));
    w.back_up_action = w.back_up_databases->menu()->addAction(QStringLiteral("Jetzt sichern …"));
    w.restore_database = w.back_up_databases->menu()->addAction(QStringLiteral("Wiederherstellen …"));
    w.restore_database->setObjectName(QStringLiteral("restore_database"));

    // The cast holds because new_panel() gives each frame a QVBoxLayout; changing the layout there
    // means changing this too.
    auto* rows = static_cast<QVBoxLayout*>(frame->layout());
    w.db_root_hint_label = new_status_label(QString(), QStringLiteral("db_root_hint"));
    w.db_root_hint_label->setStyleSheet(QStringLiteral("color: #8a5a00;"));
    // Hidden widgets take no room in the layout, so phpMyAdmin's row moves up until the hint is
    // shown.
    w.db_root_hint_label->hide();
    rows->addWidget(w.db_root_hint_label);

    QHBoxLayout* pma_buttons = nullptr;
    w.phpmyadmin_status_label = new_status_label(PENDING_STATUS, QStringLiteral("phpmyadmin_status_var"));
    rows->addLayout(new_status_row(w.phpmyadmin_status_label, &pma_buttons));
    ButtonRow pma_row(pma_buttons);
    w.stop_phpmyadmin = pma_row.add(QStringLiteral("phpMyAdmin stoppen"), QStringLiteral("stop_phpmyadmin"));
    w.start_phpmyadmin =
        pma_row.add(QStringLiteral("phpMyAdmin starten"), QStringLiteral("start_phpmyadmin"));
    w.open_phpmyadmin = pma_row.add(QStringLiteral("phpMyAdmin öffnen"), QStringLiteral("open_phpmyadmin"));
    return frame;
}

}  // namespace

// Without a widest text the configured width counts. Otherwise the larger value wins: with 150
// configured, a text 160 pixels wide gives 160 + 12 = 172, while one of 130 gives 142 and the
// column stays at 150.
int instance_column_width(const InstanceColumn& column, const QFontMetrics& font) {
    if (column.widest_text.isEmpty()) {
        return column.width;
    }
    return std::max(column.width, font.horizontalAdvance(column.widest_text) + CELL_MARGINS);
}

// The list is built once, on the first call, and lives until the program ends, so callers may keep
// the reference. Entries that leave out the last fields neither stretch nor have a widest text.
// Reordering the entries changes the column numbers of the table.
const QList<InstanceColumn>& instance_columns() {
    static const QList<InstanceColumn> columns = {
        {QStringLiteral("name"), QStringLiteral("Name"), 150, Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("host"), QStringLiteral("Host"), 110, Qt::AlignCenter},
        {QStringLiteral("port"), QStringLiteral("Port"), 70, Qt::AlignCenter},
        {QStringLiteral("webroot"), QStringLiteral("Webroot relativ"), 330, Qt::AlignLeft | Qt::AlignVCenter,
         true},
        {QStringLiteral("domain"), QStringLiteral("Domain"), 220, Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("autostart"), QStringLiteral("Autostart"), 80, Qt::AlignCenter},
        {QStringLiteral("status"), QStringLiteral("Status"), 110, Qt::AlignCenter},
        // Where the browser is sent, so it can be read and copied when no browser opens.
        {QStringLiteral("address"), QStringLiteral("Adresse"), 150, Qt::AlignLeft | Qt::AlignVCenter, false,
         QStringLiteral("http://127.0.0.1:65535")},
    };
    return columns;
}

AppWidgets build_app_widgets(QMainWindow& window) {
    AppWidgets w;
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* main_area = new QWidget;
    auto* area = new QVBoxLayout(main_area);
    area->setContentsMargins(AREA_MARGIN, AREA_MARGIN, AREA_MARGIN, AREA_MARGIN);
    area->setSpacing(0);
    // Only the main area has a stretch factor, so extra height goes there and the runtime panel
    // keeps its natural height.
    outer->addWidget(main_area, 1);

    auto* heading = new_label(QStringLiteral("Veltrane-Network Anwendungsserver"), QStringLiteral("heading"));
    heading->setFont(QFont(QStringLiteral("Segoe UI"), 18, QFont::Bold));
    area->addWidget(heading);

    auto* subtitle =
        new_label(QStringLiteral("WebApps, MariaDB, phpMyAdmin und Veltrane VPN zentral verwalten"),
                  QStringLiteral("subtitle"));
    QPalette grey = subtitle->palette();
    grey.setColor(QPalette::WindowText, QColor(0x55, 0x55, 0x55));
    subtitle->setPalette(grey);
    area->addWidget(subtitle);
    area->addSpacing(SECTION_GAP);

    w.tree = new_instance_table();
    // Within the main area the table alone stretches; the panels and rows below it keep their
    // height when the window grows.
    area->addWidget(w.tree, 1);
    area->addSpacing(SECTION_GAP);

    area->addWidget(new_database_panel(w));
    area->addSpacing(SECTION_GAP);

    QHBoxLayout* vpn_buttons = nullptr;
    // The VPN label is created as its own label class but stored as a plain QLabel pointer, so
    // users of w see only the base interface.
    w.vpn_status_label = new_status_label<VpnStatusLabel>(PENDING_STATUS, QStringLiteral("vpn_status_var"));
    area->addWidget(new_panel(QStringLiteral("Veltrane VPN / WireGuard"), w.vpn_status_label, &vpn_buttons));
    ButtonRow vpn_row(vpn_buttons);
    w.vpn_register = vpn_row.add(QStringLiteral("Registrieren"), QStringLiteral("vpn_register"));
    w.vpn_connect = vpn_row.add(QStringLiteral("Verbinden"), QStringLiteral("vpn_connect"));
    w.vpn_disconnect = vpn_row.add(QStringLiteral("Trennen"), QStringLiteral("vpn_disconnect"));
    w.configure_vpn = vpn_row.add(QStringLiteral("Konfigurieren"), QStringLiteral("configure_vpn"));
    area->addSpacing(SECTION_GAP);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(0);
    ButtonRow tools(toolbar);
    w.add_instance = tools.add(QStringLiteral("Neue Instanz"), QStringLiteral("add_instance"));
    w.edit_instance = tools.add(QStringLiteral("Bearbeiten"), QStringLiteral("edit_instance"));
    w.delete_instance = tools.add(QStringLiteral("Löschen"), QStringLiteral("delete_instance"));
    tools.add_separator();
    w.start_selected = tools.add(QStringLiteral("Starten"), QStringLiteral("start_selected"));
    w.stop_selected = tools.add(QStringLiteral("Stoppen"), QStringLiteral("stop_selected"));
    w.restart_selected = tools.add(QStringLiteral("Neustarten"), QStringLiteral("restart_selected"));
    tools.add_separator();
    w.open_selected = tools.add(QStringLiteral("Im Browser öffnen"), QStringLiteral("open_selected"));
    w.open_log = tools.add(QStringLiteral("Log öffnen"), QStringLiteral("open_log"));
    // Set apart from the instance commands by space alone: the separators divide those.
    toolbar->addSpacing(2 * SEPARATOR_GAP);
    w.run_import = tools.add(QStringLiteral("Importieren"), QStringLiteral("run_import"));
    toolbar->addSpacing(BUTTON_GAP);
    w.import_status_label =
        new_status_label(QStringLiteral("Letzter Import: noch keiner"), QStringLiteral("import_status_var"));
    toolbar->addWidget(w.import_status_label, 1);
    // The label and this empty stretch have equal factors, so they share the spare width between
    // them and the import text does not claim all of it.
    toolbar->addStretch(1);
    area->addLayout(toolbar);
    area->addSpacing(STATUS_GAP);

    w.status_label = new_status_label(QStringLiteral("Bereit"), QStringLiteral("status_var"));
    area->addWidget(w.status_label);

    outer->addSpacing(8);
    auto* runtime_row = new QVBoxLayout;
    runtime_row->setContentsMargins(10, 0, 10, 4);
    auto* runtime = new QGroupBox(QStringLiteral("PHP Runtime"));
    runtime->setObjectName(QStringLiteral("runtime_panel"));
    auto* runtime_layout = new QVBoxLayout(runtime);
    // This is an ordinary label, not a status label, so a long text here counts towards the
    // window's minimum width.
    w.opcache_label = new_label(QString(), QStringLiteral("opcache_status_var"));
    runtime_layout->addWidget(w.opcache_label);
    runtime_row->addWidget(runtime);
    outer->addLayout(runtime_row);

    // menuBar() creates the menu bar on its first call. The "&" marks the letter for keyboard
    // access and is not shown as such.
    QMenu* view_menu = window.menuBar()->addMenu(QStringLiteral("&Ansicht"));
    w.show_logs = view_menu->addAction(QStringLiteral("&Logs und Mails..."));
    w.show_logs->setObjectName(QStringLiteral("show_logs"));
    w.show_logs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));

    // From here the window owns the whole tree under central, including any widget it replaces as
    // central widget.
    window.setCentralWidget(central);
    return w;
}
