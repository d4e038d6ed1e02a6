/*
 * Shows a context menu for the row under the mouse and copies addresses to the clipboard. The menu
 * is built anew at each request from the current text and state of the buttons, so it holds no
 * state between two calls.
 */
#include "instances/ui/instance_context_menu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include "instances/instance_table.h"
#include "platform/user_interface.h"

InstanceContextMenu::InstanceContextMenu(QTreeWidget* tree, QList<QPushButton*> commands,
                                         std::function<void()> copy_address)
    : QObject(tree), tree_(tree), commands_(std::move(commands)), copy_address_(std::move(copy_address)) {
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { popup_at(pos); });
}

QMenu* InstanceContextMenu::popup_at(const QPoint& pos) {
    QTreeWidgetItem* item = tree_->itemAt(pos);
    if (item == nullptr) {
        return nullptr;
    }
    // Comes before the buttons are read, so that whatever the change of row does to them at once
    // shows in the menu.
    tree_->setCurrentItem(item);
    item->setSelected(true);
    auto* menu = new QMenu(tree_);
    menu->setObjectName(QStringLiteral("instance_menu"));
    // The menu deletes itself when it closes, so a caller may use the returned pointer only until
    // then.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QPushButton* button : commands_) {
        QAction* action = menu->addAction(button->text(), button, &QPushButton::click);
        action->setEnabled(button->isEnabled());
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Adresse kopieren"), this, [this] { copy_address_(); });
    // pos counts from the viewport, not from the tree widget, whose header and frame would shift
    // the menu.
    menu->popup(tree_->viewport()->mapToGlobal(pos));
    return menu;
}

void copy_selected_address(InstanceTable& table, UserInterface& ui) {
    // Without a selected address, clipboard and status line stay as they are.
    if (const std::optional<QString> address = table.selected_address()) {
        QGuiApplication::clipboard()->setText(*address);
        ui.set_status(QStringLiteral("Adresse kopiert: %1").arg(*address));
    }
}
