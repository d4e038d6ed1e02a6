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

InstanceRow instance_row(int index, const Instance& inst, bool running) {
    return {QString::number(index),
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
    for (int index = 0; index < int(instances_.size()); ++index) {
        rows.append(instance_row(index, instances_[index], pool_.is_running(index)));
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
    if (!numeric) {
        ui_.show_info(QStringLiteral("Hinweis"), QStringLiteral("Bitte zuerst eine Instanz auswählen."));
        return std::nullopt;
    }
    return index;
}
