/*
 * Answers each request to publish, change or remove a public URL with an error box. The
 * continuations handed over are never called, so the caller's change is not carried out: an added
 * instance is not stored, an edited one keeps its old record, and a deleted one stays in the list.
 * The boxes tell the user so.
 */
#include "instances/instance_publisher.h"

#include "platform/user_interface.h"

namespace {

const QString UNAVAILABLE = QStringLiteral(
    "Öffentliche URLs können in dieser Version noch nicht beim VPN-Server registriert werden.");

}  // namespace

UnavailableInstancePublisher::UnavailableInstancePublisher(UserInterface& ui) : ui_(ui) {}

void UnavailableInstancePublisher::publish_added_instance(const Instance& inst, StoreAccepted) {
    ui_.show_error(QStringLiteral("Öffentliche URL"),
                   QStringLiteral("%1\n\nDie Instanz '%2' wurde nicht angelegt. Bitte die Subdomain leer "
                                  "lassen, um sie ohne öffentliche URL anzulegen.")
                       .arg(UNAVAILABLE, inst.name));
}

// Names the instance by its old record, because that is the name it keeps after the refusal.
void UnavailableInstancePublisher::publish_edited_instance(int, const Instance& old_record, const Instance&,
                                                           StoreAccepted) {
    ui_.show_error(QStringLiteral("Öffentliche URL"),
                   QStringLiteral("%1\n\nDie Änderungen an der Instanz '%2' wurden nicht gespeichert.")
                       .arg(UNAVAILABLE, old_record.name));
}

// Keeping the instance also keeps the record of its domain, which would otherwise stay registered
// with nothing here pointing to it.
void UnavailableInstancePublisher::unpublish_deleted_instance(int, const Instance& inst,
                                                              const QString& domain, DeleteLocally) {
    ui_.show_error(QStringLiteral("Instanz löschen"),
                   QStringLiteral("Die öffentliche Domain\n%1\nkann in dieser Version nicht vom VPN-Server "
                                  "entfernt werden.\n\nDie Instanz '%2' wurde nicht gelöscht, damit kein "
                                  "verwaister Proxy-Eintrag zurückbleibt.")
                       .arg(domain, inst.name));
}
