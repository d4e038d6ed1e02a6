#include "instances/instance_table.h"

#include "instances/php_worker_pool.h"
#include "platform/user_interface.h"
#include "settings/app_layout.h"

QString public_domain(const Instance& inst) {
    if (!inst.proxy_url.isEmpty()) {
        return inst.proxy_url;
    }
    if (!inst.proxy_subdomain.isEmpty()) {
        return inst.proxy_subdomain + u'.' + PROXY_PUBLIC_DOMAIN;
    }
    return {};
}

InstanceRow instance_row(int idx, const Instance& inst, bool running) {
    return {QString::number(idx),
            {inst.name, inst.host, QString::number(inst.port), inst.webroot, public_domain(inst),
             inst.autostart ? QStringLiteral("Ja") : QStringLiteral("Nein"),
             running ? QStringLiteral("Läuft") : QStringLiteral("Gestoppt")}};
}

InstanceTable::InstanceTable(const QList<Instance>& instances, const PhpWorkerPool& pool,
                             InstanceTableView& view, UserInterface& ui)
    : instances_(instances), pool_(pool), view_(view), ui_(ui) {}

void InstanceTable::refresh_table() {
    const std::optional<QString> selected = view_.selected_id();
    QList<InstanceRow> rows;
    for (int idx = 0; idx < int(instances_.size()); ++idx) {
        rows.append(instance_row(idx, instances_[idx], pool_.is_running(idx)));
    }
    view_.show_rows(rows);
    if (selected) {
        view_.select_id(*selected);
    }
}

std::optional<int> InstanceTable::selected_index() {
    const std::optional<QString> id = view_.selected_id();
    bool numeric = false;
    const int idx = id ? id->toInt(&numeric) : -1;
    if (!numeric) {
        ui_.show_info(QStringLiteral("Hinweis"), QStringLiteral("Bitte zuerst eine Instanz auswählen."));
        return std::nullopt;
    }
    return idx;
}
