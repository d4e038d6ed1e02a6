#include "instances/instance_commands.h"

#include "instances/instance_control.h"
#include "instances/instance_list.h"
#include "instances/instance_publisher.h"
#include "instances/instance_table.h"
#include "platform/app_error.h"
#include "platform/user_interface.h"

InstanceCommands::InstanceCommands(InstanceList& list, InstanceControl& control, InstanceTable& table,
                                   UserInterface& ui, InstancePublisher& publisher,
                                   EditInstanceRecord edit_record)
    : list_(list),
      control_(control),
      table_(table),
      ui_(ui),
      publisher_(publisher),
      edit_record_(std::move(edit_record)) {}

void InstanceCommands::store_and_show(const QString& stored_status) {
    try {
        list_.save();
        ui_.set_status(stored_status);
    } catch (const AppError& error) {
        ui_.show_error(QStringLiteral("Fehler"), error.message());
    }
    table_.refresh_table();
}

std::optional<int> InstanceCommands::selected_stopped(const Refusals& refusals) {
    std::optional<int> index = table_.selected_index();
    if (!index || *index >= list_.size() ||
        !check_stopped_and_unchanged(*index, list_.at(*index), refusals)) {
        return std::nullopt;
    }
    return index;
}

std::optional<int> InstanceCommands::find_record(int index, const Instance& record) const {
    if (holds(index, record)) {
        return index;
    }
    if (list_.records().count(record) == 1) {
        return int(list_.records().indexOf(record));
    }
    return std::nullopt;
}

bool InstanceCommands::check_stopped_and_unchanged(int& index, const Instance& record,
                                                   const Refusals& refusals) {
    const std::optional<int> found = find_record(index, record);
    if (!found) {
        ui_.show_warning(QStringLiteral("Instanz geändert"), refusals.changed.arg(record.name));
        return false;
    }
    if (control_.is_running(*found)) {
        ui_.show_warning(QStringLiteral("Instanz läuft"), refusals.running);
        return false;
    }
    index = *found;
    return true;
}

void InstanceCommands::add_instance() {
    const std::optional<Instance> result = edit_with_port_check(QStringLiteral("Neue Instanz"), std::nullopt);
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
    list_.add(inst);
    store_and_show(QStringLiteral("Instanz gespeichert."));
    return true;
}

bool InstanceCommands::holds(int index, const Instance& inst) const {
    return index >= 0 && index < list_.size() && list_.at(index) == inst;
}

std::optional<Instance> InstanceCommands::edit_with_port_check(const QString& title,
                                                               std::optional<Instance> record) {
    while (true) {
        const std::optional<Instance> result = edit_record_(title, record);
        if (!result) {
            return result;
        }
        QString warning_title = QStringLiteral("Port belegt");
        QString warning;
        try {
            const std::optional<QString> conflict = control_.port_conflict(*result);
            if (!conflict) {
                return result;
            }
            warning = *conflict + QStringLiteral("\n\nDie Instanz startet erst, wenn der Port frei ist.");
        } catch (const AppError& error) {
            warning_title = QStringLiteral("Adresse unbekannt");
            warning = error.message() + QStringLiteral("\n\nSo lässt sich die Instanz nicht starten.");
        }
        if (ui_.ask_yes_no(
                warning_title,
                warning + QStringLiteral("\n\nTrotzdem speichern? „Nein“ öffnet den Editor wieder."))) {
            return result;
        }
        record = result;
    }
}

void InstanceCommands::edit_instance() {
    const Refusals refusals{
        QStringLiteral("Bitte die Instanz vor dem Bearbeiten stoppen."),
        QStringLiteral("Die Instanz '%1' wurde geändert oder gelöscht, während der Editor offen war.\n\n"
                       "Die Änderungen wurden nicht gespeichert. Bitte die Instanz erneut auswählen und "
                       "bearbeiten.")};
    const std::optional<int> selected = selected_stopped(refusals);
    if (!selected) {
        return;
    }
    int index = *selected;
    const Instance old_record = list_.at(index);
    const std::optional<Instance> result =
        edit_with_port_check(QStringLiteral("Instanz bearbeiten"), old_record);
    if (!result || !check_stopped_and_unchanged(index, old_record, refusals)) {
        return;
    }
    if (!subdomain_of(old_record).isEmpty() || !subdomain_of(*result).isEmpty()) {
        publisher_.publish_edited_instance(index, old_record, *result,
                                           [this, index, old_record](const Instance& accepted) {
                                               return finish_edit_instance(index, old_record, accepted);
                                           });
        return;
    }
    finish_edit_instance(index, old_record, *result);
}

bool InstanceCommands::finish_edit_instance(int index, const Instance& old_record, const Instance& inst) {
    if (!holds(index, old_record)) {
        return false;
    }
    list_.replace(index, inst);
    store_and_show(QStringLiteral("Instanz gespeichert."));
    return true;
}

void InstanceCommands::delete_instance() {
    const Refusals refusals{
        QStringLiteral("Bitte die Instanz vor dem Löschen stoppen."),
        QStringLiteral("Die Instanz '%1' wurde geändert oder gelöscht, während die Frage offen war.\n\n"
                       "Es wurde nichts gelöscht. Bitte die Instanz erneut auswählen.")};
    const std::optional<int> selected = selected_stopped(refusals);
    if (!selected) {
        return;
    }
    int index = *selected;
    const Instance inst = list_.at(index);
    const QString domain = public_domain(inst);
    QString question = QStringLiteral("Instanz '%1' wirklich löschen?").arg(inst.name);
    if (!domain.isEmpty()) {
        question +=
            QStringLiteral("\n\nDie öffentliche Domain\n%1\nwird dabei ebenfalls vom VPN-Server entfernt.")
                .arg(domain);
    }
    if (!ui_.ask_yes_no(QStringLiteral("Instanz löschen"), question) ||
        !check_stopped_and_unchanged(index, inst, refusals)) {
        return;
    }
    if (!domain.isEmpty()) {
        publisher_.unpublish_deleted_instance(
            index, inst, domain, [this, index, inst] { return _delete_instance_local(index, inst); });
        return;
    }
    _delete_instance_local(index, inst);
}

bool InstanceCommands::_delete_instance_local(int index, const Instance& inst) {
    // A delete confirmed earlier (its domain removed meanwhile) must not end an instance started since.
    if (!holds(index, inst) || control_.is_running(index)) {
        return false;
    }
    list_.remove(index);
    control_.reload_or_stop_local_caddy();
    store_and_show(QStringLiteral("Instanz gelöscht."));
    return true;
}
