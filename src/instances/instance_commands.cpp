#include "instances/instance_commands.h"

#include "instances/instance_control.h"
#include "instances/instance_publisher.h"
#include "instances/instance_table.h"
#include "platform/app_error.h"
#include "platform/user_interface.h"
#include "settings/config_store.h"

namespace {

QString subdomain_of(const Instance& inst) {
    return inst.proxy_subdomain.trimmed().toLower();
}

}  // namespace

InstanceCommands::InstanceCommands(const AppLayout& layout, QList<Instance>& instances,
                                   const DbSettings& db_settings, InstanceControl& control,
                                   InstanceTable& table, UserInterface& ui, InstancePublisher& publisher,
                                   EditInstanceRecord edit_record)
    : layout_(layout),
      instances_(instances),
      db_settings_(db_settings),
      control_(control),
      table_(table),
      ui_(ui),
      publisher_(publisher),
      edit_record_(std::move(edit_record)) {}

bool InstanceCommands::store_list() {
    try {
        save_config(layout_, instances_, db_settings_);
        return true;
    } catch (const AppError& error) {
        ui_.show_error(QStringLiteral("Fehler"), error.message());
        return false;
    }
}

bool InstanceCommands::check_stopped_and_unchanged(int idx, const Instance& record, const QString& refusal) {
    const bool unchanged = idx >= 0 && idx < int(instances_.size()) && instances_[idx] == record;
    if (unchanged && !control_.is_running(idx)) {
        return true;
    }
    ui_.show_warning(QStringLiteral("Instanz läuft"), refusal);
    return false;
}

void InstanceCommands::add_instance() {
    const std::optional<Instance> result = edit_record_(QStringLiteral("Neue Instanz"), std::nullopt);
    if (!result) {
        return;
    }
    if (!result->proxy_subdomain.isEmpty()) {
        publisher_.publish_added_instance(*result);
        return;
    }
    finish_add_instance(*result);
}

void InstanceCommands::finish_add_instance(const Instance& inst) {
    instances_.append(inst);
    const bool stored = store_list();
    table_.refresh_table();
    if (stored) {
        ui_.set_status(QStringLiteral("Instanz gespeichert."));
    }
}

void InstanceCommands::edit_instance() {
    const std::optional<int> idx = table_.selected_index();
    if (!idx || *idx >= int(instances_.size())) {
        return;
    }
    const Instance old_record = instances_[*idx];
    const QString refusal = QStringLiteral("Bitte die Instanz vor dem Bearbeiten stoppen.");
    if (!check_stopped_and_unchanged(*idx, old_record, refusal)) {
        return;
    }
    const std::optional<Instance> result = edit_record_(QStringLiteral("Instanz bearbeiten"), old_record);
    if (!result || !check_stopped_and_unchanged(*idx, old_record, refusal)) {
        return;
    }
    if (!subdomain_of(old_record).isEmpty() || !subdomain_of(*result).isEmpty()) {
        publisher_.publish_edited_instance(*idx, old_record, *result);
        return;
    }
    finish_edit_instance(*idx, *result);
}

void InstanceCommands::finish_edit_instance(int idx, const Instance& inst) {
    if (idx < 0 || idx >= int(instances_.size())) {
        return;
    }
    instances_[idx] = inst;
    const bool stored = store_list();
    table_.refresh_table();
    if (stored) {
        ui_.set_status(QStringLiteral("Instanz gespeichert."));
    }
}

void InstanceCommands::delete_instance() {
    const std::optional<int> idx = table_.selected_index();
    if (!idx || *idx >= int(instances_.size())) {
        return;
    }
    const Instance inst = instances_[*idx];
    const QString refusal = QStringLiteral("Bitte die Instanz vor dem Löschen stoppen.");
    if (!check_stopped_and_unchanged(*idx, inst, refusal)) {
        return;
    }
    const QString domain = public_domain(inst);
    QString question = QStringLiteral("Instanz '%1' wirklich löschen?").arg(inst.name);
    if (!domain.isEmpty()) {
        question +=
            QStringLiteral("\n\nDie öffentliche Domain\n%1\nwird dabei ebenfalls vom VPN-Server entfernt.")
                .arg(domain);
    }
    if (!ui_.ask_yes_no(QStringLiteral("Instanz löschen"), question) ||
        !check_stopped_and_unchanged(*idx, inst, refusal)) {
        return;
    }
    if (!domain.isEmpty()) {
        publisher_.unpublish_deleted_instance(*idx, inst, domain);
        return;
    }
    _delete_instance_local(*idx);
}

void InstanceCommands::_delete_instance_local(int idx) {
    if (idx < 0 || idx >= int(instances_.size())) {
        return;
    }
    instances_.removeAt(idx);
    control_.remove_instance_index(idx);
    try {
        control_.reload_or_stop_local_caddy();
    } catch (const AppError&) {
        // The instance is gone either way; Caddy catches up with the next start or stop.
    }
    const bool stored = store_list();
    table_.refresh_table();
    if (stored) {
        ui_.set_status(QStringLiteral("Instanz gelöscht."));
    }
}
