#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "instances/instance_table.h"

class QTreeWidget;

// The instance table of the main window: one item per row, its id kept under Qt::UserRole of the first
// column, every cell aligned like its column heading.
class TreeInstanceTableView : public InstanceTableView {
  public:
    explicit TreeInstanceTableView(QTreeWidget* tree);

    void show_rows(const QList<InstanceRow>& rows) override;
    std::optional<QString> selected_id() const override;
    void select_id(const QString& id) override;

  private:
    QPointer<QTreeWidget> tree_;
};

// Runs a callback on a double click with the left mouse button anywhere in the table's rows area; other
// buttons are left to the table.
class LeftDoubleClickFilter : public QObject {
    Q_OBJECT

  public:
    LeftDoubleClickFilter(QTreeWidget* tree, std::function<void()> on_double_click);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> on_double_click_;
};
