#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <functional>

class InstanceTable;
class QMenu;
class QPushButton;
class QTreeWidget;
class UserInterface;

// The context menu of the instance table: the toolbar's commands for the row, each run by its button
// (so it is disabled whenever the button is), and copying the row's address. A right click on a row
// selects it first; outside the rows there is no menu.
class InstanceContextMenu : public QObject {
    Q_OBJECT

  public:
    InstanceContextMenu(QTreeWidget* tree, QList<QPushButton*> commands, std::function<void()> copy_address);

    // Selects the row at pos (viewport coordinates) and shows its menu there without waiting for it;
    // nullptr outside the rows.
    QMenu* popup_at(const QPoint& pos);

  private:
    QTreeWidget* tree_;
    QList<QPushButton*> commands_;
    std::function<void()> copy_address_;
};

// Puts the selected instance's address on the clipboard and says so in the status line.
void copy_selected_address(InstanceTable& table, UserInterface& ui);
