#pragma once

#include <QList>
#include <QString>
#include <Qt>

class QAction;
class QLabel;
class QMainWindow;
class QPushButton;
class QToolButton;
class QTreeWidget;

// One column of the instance table; the id is kept in the heading item under Qt::UserRole.
class QFontMetrics;

struct InstanceColumn {
    QString id;
    QString heading;
    int width = 0;
    Qt::Alignment alignment;  // of the heading and of every cell
    // Takes the width the others leave; the others keep theirs.
    bool stretches = false;
    // Shown whole whatever the font: the column is at least as wide as this text and the cell's margins.
    QString widest_text = {};
};

// The columns in table order.
const QList<InstanceColumn>& instance_columns();
// The width a column gets in a table drawn with that font: its own, or more for its widest text.
int instance_column_width(const InstanceColumn& column, const QFontMetrics& font);

// The widgets of the main window that the operations address. The buttons carry the names of the
// operations they run.
struct AppWidgets {
    QTreeWidget* tree = nullptr;
    QLabel* status_label = nullptr;             // the status line
    QLabel* db_status_label = nullptr;          // the MariaDB panel
    QLabel* db_root_hint_label = nullptr;       // the MariaDB panel's hint while root has no password
    QLabel* phpmyadmin_status_label = nullptr;  // the MariaDB panel's phpMyAdmin row
    QLabel* vpn_status_label = nullptr;
    QLabel* opcache_label = nullptr;  // the runtime panel

    QPushButton* configure_database = nullptr;
    QPushButton* stop_database = nullptr;
    QPushButton* start_database = nullptr;
    QPushButton* create_database_dialog = nullptr;
    QPushButton* create_database_user = nullptr;
    QToolButton* back_up_databases = nullptr;  // "Sicherung", with its menu of the two actions below
    QAction* back_up_action = nullptr;
    QAction* restore_database = nullptr;
    QPushButton* stop_phpmyadmin = nullptr;
    QPushButton* start_phpmyadmin = nullptr;
    QPushButton* open_phpmyadmin = nullptr;

    QPushButton* vpn_register = nullptr;
    QPushButton* vpn_connect = nullptr;
    QPushButton* vpn_disconnect = nullptr;
    QPushButton* configure_vpn = nullptr;

    QPushButton* add_instance = nullptr;
    QPushButton* edit_instance = nullptr;
    QPushButton* delete_instance = nullptr;
    QPushButton* start_selected = nullptr;
    QPushButton* stop_selected = nullptr;
    QPushButton* restart_selected = nullptr;
    QPushButton* open_selected = nullptr;
    QPushButton* open_log = nullptr;

    // The drop folder: a pass now, and how the last one ended (every file in the tooltip).
    QPushButton* run_import = nullptr;
    QLabel* import_status_label = nullptr;
    // In the menu bar ("Ansicht"): the toolbar has no room left at the window's smallest width.
    QAction* show_logs = nullptr;  // the log window: every log and the caught mail
};

// Builds the window's content as its central widget: the main area with heading, subtitle, instance
// table, the MariaDB and VPN frames, toolbar and status line, and below it the runtime panel, whose
// text the window sets once the core has probed OPcache.
AppWidgets build_app_widgets(QMainWindow& window);
