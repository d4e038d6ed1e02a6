/*
 * Carries a user's add, edit or delete from the dialog to the stored instance list. The editor and
 * the questions work on copies of a record, and before a change is applied the list is searched or
 * compared again, because it may have changed meanwhile. Records with a public subdomain or domain
 * take a detour through the publisher, which receives the local change as a callback; the others
 * are changed directly. An edit of a running instance is split in two: a queued stop, then the
 * save and the new start once the commands are done.
 */
#include "instances/instance_commands.h"

#include <QFileInfo>

#include "instances/instance_control.h"
#include "instances/instance_form.h"
#include "instances/instance_list.h"
#include "instances/instance_publisher.h"
#include "instances/instance_table.h"
#include "platform/app_error.h"
#include "platform/user_interface.h"
#include "settings/app_paths.h"

InstanceCommands::InstanceCommands(InstanceList& list, InstanceControl& control, InstanceTable& table,
                                   UserInterface& ui, InstancePublisher& publisher,
                                   EditInstanceRecord edit_record)
    : list_(list),
      control_(control),
      table_(table),
      ui_(ui),
      publisher_(publisher),
      edit_record_(std::move(edit_record)) {}

// Called after the list in memory has changed. A failed write ends here as a message and is not
// passed on, so the callers still answer true.
void InstanceCommands::store_and_show(const QString& stored_status) {
    try {
        list_.save();
        ui_.set_status(stored_status);
    } catch (const AppError& error) {
        ui_.show_error(QStringLiteral("Fehler"), error.message());
    }
    table_.refresh_table();
}

// The index goes through check_stopped_and_unchanged, which may rewrite it, so callers must use
// the returned value rather than ask the table again.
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
    // After a renumbering only a single equal record can be identified: if a record taken at 3 now
    // sits at 2, the answer is 2, but with equal records at 1 and 2 it is none.
    if (list_.records().count(record) == 1) {
        return int(list_.records().indexOf(record));
    }
    return std::nullopt;
}

// Writes index only on success; after a false it still holds the value the caller passed in.
bool InstanceCommands::check_unchanged(int& index, const Instance& record, const Refusals& refusals) {
    const std::optional<int> found = find_record(index, record);
    if (!found) {
        ui_.show_warning(QStringLiteral("Instanz geändert"), refusals.changed.arg(record.name));
        return false;
    }
    index = *found;
    return true;
}

bool InstanceCommands::check_stopped_and_unchanged(int& index, const Instance& record,
                                                   const Refusals& refusals) {
    // A local copy takes the new place, so the caller's index also stays untouched when the record
    // is found but runs.
    int found = index;
    if (!check_unchanged(found, record, refusals)) {
        return false;
    }
    if (control_.is_running(found)) {
        ui_.show_warning(QStringLiteral("Instanz läuft"), refusals.running);
        return false;
    }
    index = found;
    return true;
}

void InstanceCommands::add_instance() {
    add_from(std::nullopt);
}

// Calls itself through the publisher's second callback, each time with the values last entered,
// until the record is accepted or the editor is cancelled.
void InstanceCommands::add_from(const std::optional<Instance>& prefill) {
    const std::optional<Instance> result = edit_with_port_check(QStringLiteral("Neue Instanz"), prefill);
    if (!result) {
        return;
    }
    if (!result->proxy_subdomain.isEmpty()) {
        // The callbacks hold the entered record by value, because result ends with this call.
        publisher_.publish_added_instance(
            *result, [this](const Instance& accepted) { return finish_add_instance(accepted); },
            [this, entered = *result] { add_from(entered); });
        return;
    }
    finish_add_instance(*result);
}

bool InstanceCommands::finish_add_instance(const Instance& inst) {
    list_.add(inst);
    store_and_show(QStringLiteral("Instanz gespeichert."));
    return true;
}

// Checks the bounds before the comparison, so a stale or negative index gives false instead of
// reading outside the list.
bool InstanceCommands::holds(int index, const Instance& inst) const {
    return index >= 0 && index < list_.size() && list_.at(index) == inst;
}

InstanceCommands::Refusals InstanceCommands::edit_refusals() {
    // Without the user's consent to a restart, an instance started while the editor was open is not
    // changed under its workers.
    return {QStringLiteral("Bitte die Instanz vor dem Bearbeiten stoppen."),
            QStringLiteral("Die Instanz '%1' wurde geändert oder gelöscht, während der Editor offen war.\n\n"
                           "Die Änderungen wurden nicht gespeichert. Bitte die Instanz erneut auswählen und "
                           "bearbeiten.")};
}

std::optional<Instance> InstanceCommands::edit_with_port_check(const QString& title,
                                                               std::optional<Instance> record,
                                                               std::optional<int> editing) {
    // Each round ends in one of three ways: a cancelled editor returns nothing, a free port or a
    // "Ja" returns the record, and a "Nein" starts the next round.
    while (true) {
        const std::optional<Instance> result = edit_record_(title, record);
        if (!result) {
            return result;
        }
        QString warning_title = QStringLiteral("Port belegt");
        QString warning;
        try {
            // With editing set, the instance's own listener on the port is no conflict; otherwise
            // an edit of a running instance that keeps its port would warn about itself.
            const std::optional<QString> conflict = control_.port_conflict(*result, editing);
            if (!conflict) {
                return result;
            }
            warning = *conflict + QStringLiteral("\n\nDie Instanz startet erst, wenn der Port frei ist.");
        } catch (const AppError& error) {
            // The conflict check throws when the host cannot be probed, which says nothing about
            // the port, so the warning gets its own title and can still be overruled.
            warning_title = QStringLiteral("Adresse unbekannt");
            warning = error.message() + QStringLiteral("\n\nSo lässt sich die Instanz nicht starten.");
        }
        if (ui_.ask_yes_no(
                warning_title,
                warning + QStringLiteral("\n\nTrotzdem speichern? „Nein“ öffnet den Editor wieder."))) {
            return result;
        }
        // The next round opens with what was just entered, not with the record the method was
        // called with.
        record = result;
    }
}

void InstanceCommands::edit_instance() {
    const std::optional<int> index = table_.selected_index();
    if (!index || *index >= list_.size()) {
        return;
    }
    // A copy, because it must still show the state before the questions when the list has changed
    // behind them.
    const Instance record = list_.at(*index);
    const bool restart = control_.is_running(*index);
    if (restart && !ui_.ask_yes_no(QStringLiteral("Instanz läuft"),
                                   QStringLiteral("Die Instanz '%1' läuft.\n\nSoll sie zum Speichern der "
                                                  "Änderungen gestoppt und danach wieder gestartet werden?")
                                       .arg(record.name))) {
        return;
    }
    // On the first opening old record and prefill are the same. They differ after a refusal by the
    // proxy server: the old record stays the one searched for in the list, while the prefill
    // carries the entries.
    edit_from(*index, record, record, restart);
}

void InstanceCommands::edit_from(int index, const Instance& old_record, const Instance& prefill,
                                 bool restart) {
    const Refusals refusals = edit_refusals();
    const std::optional<Instance> result =
        edit_with_port_check(QStringLiteral("Instanz bearbeiten"), prefill, index);
    // With the user's consent to a restart a running instance is acceptable, so only the record is
    // compared; without it the instance must be stopped as well. Both checks move index to the
    // record's present place, which the callbacks below then capture.
    if (!result || !(restart ? check_unchanged(index, old_record, refusals)
                             : check_stopped_and_unchanged(index, old_record, refusals))) {
        return;
    }
    const auto store = [this, index, old_record, restart](const Instance& accepted) {
        return store_edit(index, old_record, accepted, restart);
    };
    // Either side is enough: an edit that clears the subdomain has to reach the publisher just
    // like one that sets it.
    if (!subdomain_of(old_record).isEmpty() || !subdomain_of(*result).isEmpty()) {
        publisher_.publish_edited_instance(index, old_record, *result, store,
                                           [this, index, old_record, entered = *result, restart] {
                                               // Nothing to reopen for when the record went while the proxy
                                               // server was asked.
                                               int now = index;
                                               if (check_unchanged(now, old_record, edit_refusals())) {
                                                   edit_from(now, old_record, entered, restart);
                                               }
                                           });
        return;
    }
    store(*result);
}

bool InstanceCommands::store_edit(int index, const Instance& old_record, const Instance& inst, bool restart) {
    // The stop is needed only with consent and while the unchanged record still runs. If the
    // record is no longer at index, finish_edit_instance finds that out again and returns false.
    if (!restart || !holds(index, old_record) || !control_.is_running(index)) {
        return finish_edit_instance(index, old_record, inst);
    }
    ui_.set_status(QStringLiteral("%1 wird für das Speichern gestoppt...").arg(old_record.name));
    control_.stop_instance(index);
    // Registered after the stop is queued; on an idle control the report would run at once, with
    // the instance still running.
    control_.after_commands([this, index, old_record, inst] { save_after_stop(index, old_record, inst); });
    // True says here that the stop is under way. If the save then falls through, save_after_stop
    // tells the user itself.
    return true;
}

void InstanceCommands::save_after_stop(int index, const Instance& old_record, const Instance& inst) {
    // Other commands and changes may have run during the stop, so the place is searched again and
    // the instance must really be stopped.
    const std::optional<int> found = find_record(index, old_record);
    if (!found || control_.is_running(*found)) {
        ui_.show_warning(QStringLiteral("Instanz geändert"),
                         QStringLiteral("Die Instanz '%1' wurde gestoppt, aber die Änderungen wurden nicht "
                                        "gespeichert: sie wurde inzwischen geändert, gelöscht oder wieder "
                                        "gestartet.\n\nBitte die Instanz erneut auswählen und bearbeiten.")
                             .arg(old_record.name));
        return;
    }
    finish_edit_instance(*found, old_record, inst);
    // The replacement keeps its place in the list, so the same index serves for the start. It has
    // to follow the save, or the old settings would be started.
    control_.start_instance(*found);
}

// Compares once more right before replacing, because this may run from a publisher's callback long
// after the editor closed.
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
    // Kept by value for the comparison after the question and for the callback, which both need
    // the record as the user saw it.
    const Instance inst = list_.at(index);
    const QString domain = public_domain(inst);
    QString question = QStringLiteral("Instanz '%1' wirklich löschen?").arg(inst.name);
    if (!domain.isEmpty()) {
        question +=
            QStringLiteral("\n\nDie öffentliche Domain\n%1\nwird dabei ebenfalls vom VPN-Server entfernt.")
                .arg(domain);
    }
    // The check comes second on purpose: it has to see the list as it is after the answer.
    if (!ui_.ask_yes_no(QStringLiteral("Instanz löschen"), question) ||
        !check_stopped_and_unchanged(index, inst, refusals)) {
        return;
    }
    // With a public domain the local removal is left to the callback, so it is not done here as
    // well.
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
    // Queues a Caddy step of its own, because the removed instance was not running and no stop
    // command follows that would bring one.
    control_.reload_or_stop_local_caddy();
    store_and_show(QStringLiteral("Instanz gelöscht."));
    return true;
}

void InstanceCommands::offer_sample_instance(const AppLayout& layout, const PortProbe& port_free) {
    if (list_.size() > 0 || !QFileInfo(resolve_app_path(layout, default_instance_webroot())).isDir()) {
        return;
    }
    InstanceForm form = instance_form(std::nullopt);
    form.name = QStringLiteral("Anwendung");
    std::optional<Instance> sample;
    // Tries 8080 to 8179 in order. A port that is free but whose form yields no instance leaves
    // sample empty, so the loop goes on to the next.
    for (int port = SAMPLE_FIRST_PORT; !sample && port < SAMPLE_FIRST_PORT + SAMPLE_PORT_TRIES; ++port) {
        if (port_free(form.host, port)) {
            form.port = QString::number(port);
            sample = read_instance_form(layout, form).instance;
        }
    }
    if (!sample) {
        return;
    }
    const QString address = instance_url(*sample);
    if (!ui_.ask_yes_no(QStringLiteral("Erste Instanz"),
                        QStringLiteral("Es ist noch keine Instanz eingerichtet.\n\nSoll das mitgelieferte "
                                       "Beispiel-Webverzeichnis %1 als Instanz '%2' unter %3 eingerichtet "
                                       "werden?")
                            .arg(sample->webroot, sample->name, address))) {
        return;
    }
    list_.add(*sample);
    store_and_show(QStringLiteral("Instanz '%1' eingerichtet: %2").arg(sample->name, address));
}
