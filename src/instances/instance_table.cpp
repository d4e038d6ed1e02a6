/*
 * Builds the rows of the instance table and reads the selection back from it. A row's id is its
 * index in the list as text, so the selection leads straight to a record, but only while the list
 * and the rows agree. refresh_table must therefore run after each change to the list.
 */
#include "instances/instance_table.h"

#include "instances/instance_control.h"
#include "instances/php_worker_pool.h"
#include "platform/user_interface.h"
#include "settings/app_layout.h"

// A stored proxy_url wins over the subdomain, even when the two differ.
QString public_domain(const Instance& inst) {
    if (!inst.proxy_url.isEmpty()) {
        return inst.proxy_url;
    }
    if (!inst.proxy_subdomain.isEmpty()) {
        return inst.proxy_subdomain + u'.' + PROXY_PUBLIC_DOMAIN;
    }
    return {};
}

namespace {

QString state_text(InstanceState state) {
    switch (state) {
        case InstanceState::Running:
            return QStringLiteral("Läuft");
        case InstanceState::FrontServerDown:
            return QStringLiteral("Caddy ausgefallen");
        case InstanceState::Stopped:
            // Leaves the switch for the return below, which also gives the function a result for a
            // value outside the enum.
            break;
    }
    return QStringLiteral("Gestoppt");
}

}  // namespace

InstanceRow instance_row(int index, const Instance& inst, InstanceState state) {
    return {QString::number(index),
            {inst.name, inst.host, QString::number(inst.port), inst.webroot, public_domain(inst),
             inst.autostart ? QStringLiteral("Ja") : QStringLiteral("Nein"), state_text(state),
             instance_url(inst)}};
}

InstanceTable::InstanceTable(const QList<Instance>& instances, const PhpWorkerPool& pool,
                             InstanceTableView& view, UserInterface& ui,
                             std::function<bool()> front_server_down)
    : instances_(instances),
      pool_(pool),
      view_(view),
      ui_(ui),
      front_server_down_(std::move(front_server_down)) {}

void InstanceTable::refresh_table() {
    // Must be read before show_rows, which drops the selection.
    const std::optional<QString> selected = view_.selected_id();
    // Asked once per refresh, so that all rows are judged by the same answer.
    const bool front_down = front_server_down_();
    QList<InstanceRow> rows;
    for (int index = 0; index < int(instances_.size()); ++index) {
        // A missing worker pool counts first: an instance that is not running shows as stopped
        // even while the front server is down.
        const InstanceState state = !pool_.is_running(index) ? InstanceState::Stopped
                                    : front_down             ? InstanceState::FrontServerDown
                                                             : InstanceState::Running;
        rows.append(instance_row(index, instances_[index], state));
    }
    view_.show_rows(rows);
    if (selected) {
        view_.select_id(*selected);
    }
}

std::optional<int> InstanceTable::selected_index() {
    const std::optional<QString> id = view_.selected_id();
    bool numeric = false;
    const int index = id ? id->toInt(&numeric) : -1;
    // numeric stays false without a selection too, so this one test covers both a missing id and
    // one that is no number.
    if (!numeric) {
        ui_.show_info(QStringLiteral("Hinweis"), QStringLiteral("Bitte zuerst eine Instanz auswählen."));
        return std::nullopt;
    }
    return index;
}

std::optional<QString> InstanceTable::selected_address() {
    const std::optional<int> index = selected_index();
    // The rows may be older than the list; an index outside it gives no address and, unlike a
    // missing selection, no message.
    if (!index || *index < 0 || *index >= int(instances_.size())) {
        return std::nullopt;
    }
    return instance_url(instances_[*index]);
}
