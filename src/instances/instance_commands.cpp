#include "instances/instance_commands.h"

#include "instances/instance_control.h"
#include "instances/instance_publisher.h"
#include "instances/instance_table.h"
#include "platform/app_error.h"
#include "platform/user_interface.h"
#include "settings/server_settings.h"

namespace {

QString subdomain_of(const Instance& inst) {
    return inst.proxy_subdomain.trimmed().toLower();
}

}  // namespace

InstanceCommands::InstanceCommands(ServerSettings& settings, InstanceControl& control, InstanceTable& table,
                                   UserInterface& ui, InstancePublisher& publisher,
                                   EditInstanceRecord edit_record)
    : settings_(settings),
      instances_(settings.instances()),
      control_(control),
      table_(table),
      ui_(ui),
      publisher_(publisher),
      edit_record_(std::move(edit_record)) {}

bool InstanceCommands::store_list() {
    try {
        settings_.save();
        return true;
    } catch (const AppError& error) {
        ui_.show_error(QStringLiteral("Fehler"), error.message());
        return false;
    }
}

bool InstanceCommands::check_stopped_and_unchanged(int index, const Instance& record,
                                                   const QString& refusal) {
    const bool unchanged = index >= 0 && index < int(instances_.size()) && instances_[index] == record;
    if (unchanged && !control_.is_running(index)) {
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
        publisher_.publish_added_instance(
            *result, [this](const Instance& accepted) { return finish_add_instance(accepted); });
        return;
    }
    finish_add_instance(*result);
}

bool InstanceCommands::finish_add_instance(const Instance& inst) {
    instances_.append(inst);
    const bool stored = store_list();
    table_.refresh_table();
    if (stored) {
        ui_.set_status(QStringLiteral("Instanz gespeichert."));
    }
    return stored;
}

bool InstanceCommands::holds(int index, const Instance& inst) const {
    return index >= 0 && index < int(instances_.size()) && instances_[index] == inst;
}

void InstanceCommands::edit_instance() {
    const std::optional<int> selected = table_.selected_index();
    if (!selected || *selected >= int(instances_.size())) {
        return;
    }
    const Instance old_record = instances_[*selected];
    const QString refusal = QStringLiteral("Bitte die Instanz vor dem Bearbeiten stoppen.");
    if (!check_stopped_and_unchanged(*selected, old_record, refusal)) {
        return;
    }
    const std::optional<Instance> result = edit_record_(QStringLiteral("Instanz bearbeiten"), old_record);
    if (!result || !check_stopped_and_unchanged(*selected, old_record, refusal)) {
        return;
    }
    if (!subdomain_of(old_record).isEmpty() || !subdomain_of(*result).isEmpty()) {
        publisher_.publish_edited_instance(*selected, old_record, *result,
                                           [this, index = *selected, old_record](const Instance& accepted) {
                                               return finish_edit_instance(index, old_record, accepted);
                                           });
        return;
    }
    finish_edit_instance(*selected, old_record, *result);
}

bool InstanceCommands::finish_edit_instance(int index, const Instance& old_record, const Instance& inst) {
    if (!holds(index, old_record)) {
        return false;
    }
    instances_[index] = inst;
    const bool stored = store_list();
    table_.refresh_table();
    if (stored) {
        ui_.set_status(QStringLiteral("Instanz gespeichert."));
    }
    return stored;
}

void InstanceCommands::delete_instance() {
    const std::optional<int> selected = table_.selected_index();
    if (!selected || *selected >= int(instances_.size())) {
        return;
    }
    const Instance inst = instances_[*selected];
    const QString refusal = QStringLiteral("Bitte die Instanz vor dem Löschen stoppen.");
    if (!check_stopped_and_unchanged(*selected, inst, refusal)) {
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
        !check_stopped_and_unchanged(*selected, inst, refusal)) {
        return;
    }
    if (!domain.isEmpty()) {
        publisher_.unpublish_deleted_instance(*selected, inst, domain, [this, index = *selected, inst] {
            return _delete_instance_local(index, inst);
        });
        return;
    }
    _delete_instance_local(*selected, inst);
}

bool InstanceCommands::_delete_instance_local(int index, const Instance& inst) {
    // A delete confirmed earlier (its domain removed meanwhile) must not end an instance started since.
    if (!holds(index, inst) || control_.is_running(index)) {
        return false;
    }
    instances_.removeAt(index);
    control_.remove_instance_index(index);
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
    return stored;
}
