#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "settings/settings_records.h"

class PhpWorkerPool;
class UserInterface;

// The public domain of an instance: its proxy_url, else "{subdomain}.{PROXY_PUBLIC_DOMAIN}" when it has a
// subdomain, else empty.
QString public_domain(const Instance& inst);

// One row of the instance table: the index as decimal text and the cell texts in column order (name,
// host, port, webroot, domain, autostart, status, and the local address the browser is sent to).
struct InstanceRow {
    QString id;
    QStringList values;

    bool operator==(const InstanceRow&) const = default;
};

enum class InstanceState { Stopped, Running, FrontServerDown };

InstanceRow instance_row(int index, const Instance& inst, InstanceState state);

// The table widget as the instance commands see it.
class InstanceTableView {
  public:
    virtual ~InstanceTableView() = default;
    // Replaces every row; the selection is gone afterwards.
    virtual void show_rows(const QList<InstanceRow>& rows) = 0;
    virtual std::optional<QString> selected_id() const = 0;
    // Selects the row with that id, if there is one.
    virtual void select_id(const QString& id) = 0;
};

// Fills the table from the instance list and the worker pools, and tells which instance is selected.
class InstanceTable {
  public:
    // front_server_down: the front server that serves the running instances has ended and is not back.
    InstanceTable(
        const QList<Instance>& instances, const PhpWorkerPool& pool, InstanceTableView& view,
        UserInterface& ui, std::function<bool()> front_server_down = [] { return false; });

    // Rebuilds every row; the selection stays on the same index, not on the same instance.
    void refresh_table();

    // The index of the selected row; without a selection the user is told and there is none.
    std::optional<int> selected_index();
    // The local address of the selected instance, as its row shows it; none as with selected_index.
    std::optional<QString> selected_address();

  private:
    const QList<Instance>& instances_;
    const PhpWorkerPool& pool_;
    InstanceTableView& view_;
    UserInterface& ui_;
    std::function<bool()> front_server_down_;
};
