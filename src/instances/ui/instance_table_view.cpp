/*
 * Fills a QTreeWidget with instance rows, reads and sets its selection by the id stored in each
 * row, and turns left double clicks into a callback. show_rows rebuilds the whole table, which
 * drops the selection, so a caller that wants to keep it asks selected_id beforehand and calls
 * select_id afterwards. The view does not own the tree: once that is destroyed the QPointer is
 * null, and the methods do nothing or return nullopt.
 */
#include "instances/ui/instance_table_view.h"

#include <QMouseEvent>
#include <QTreeWidget>

TreeInstanceTableView::TreeInstanceTableView(QTreeWidget* tree) : tree_(tree) {}

void TreeInstanceTableView::show_rows(const QList<InstanceRow>& rows) {
    if (!tree_) {
        return;
    }
    tree_->clear();
    QTreeWidgetItem* heading = tree_->headerItem();
    QList<QTreeWidgetItem*> items;
    for (const InstanceRow& row : rows) {
        auto* item = new QTreeWidgetItem(QStringList(row.values));
        item->setData(0, Qt::UserRole, row.id);
        for (int column = 0; column < tree_->columnCount(); ++column) {
            item->setTextAlignment(column, Qt::Alignment(heading->textAlignment(column)));
        }
        items.append(item);
    }
    tree_->addTopLevelItems(items);
}

std::optional<QString> TreeInstanceTableView::selected_id() const {
    if (!tree_) {
        return std::nullopt;
    }
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    return selected.first()->data(0, Qt::UserRole).toString();
}

void TreeInstanceTableView::select_id(const QString& id) {
    if (!tree_) {
        return;
    }
    // An id that no row carries leaves the current selection as it is.
    for (int index = 0; index < tree_->topLevelItemCount(); ++index) {
        QTreeWidgetItem* item = tree_->topLevelItem(index);
        if (item->data(0, Qt::UserRole).toString() == id) {
            tree_->setCurrentItem(item);
            item->setSelected(true);
            return;
        }
    }
}

LeftDoubleClickFilter::LeftDoubleClickFilter(QTreeWidget* tree, std::function<void()> on_double_click)
    : QObject(tree), on_double_click_(std::move(on_double_click)) {
    // An item view gets its mouse events at the viewport, so a filter on the tree itself would
    // miss them.
    tree->viewport()->installEventFilter(this);
}

bool LeftDoubleClickFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The table first takes the click itself (selecting the row under the pointer), then the command
        // runs once control is back in the event loop.
        QMetaObject::invokeMethod(
            this, [this] { on_double_click_(); }, Qt::QueuedConnection);
    }
    // The base class returns false, so the table still handles the event.
    return QObject::eventFilter(watched, event);
}
