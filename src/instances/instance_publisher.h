#pragma once

#include <QString>
#include <functional>

#include "settings/settings_records.h"

// Where the instance commands hand over when a public subdomain is involved. The publisher decides
// whether the change is kept: once the change is accepted it calls the continuation it was given, at
// once or later on the GUI thread (a result that comes back from a background thread is posted there
// first); on refusal it does not call it, nothing is stored, and once its box is closed it calls the
// refusal's continuation instead. A continuation is called at most once, and only one of the two.
class InstancePublisher {
  public:
    // Stores the accepted record: appends it, or replaces the record that was handed over. False when the
    // list no longer holds that record at its index (it changed while the publisher worked; nothing is
    // touched and nothing shown, so the publisher says what became of its registration). A failed write
    // of server.ini is shown by the commands and still counts as stored: the list holds the record.
    using StoreAccepted = std::function<bool(const Instance& accepted)>;
    // Removes the instance locally; false when the list no longer holds it at its index or it was started
    // meanwhile (nothing shown, as above).
    using DeleteLocally = std::function<bool()>;
    // The proxy server refused an add or an edit (or it could not be asked).
    using Refused = std::function<void()>;

    virtual ~InstancePublisher() = default;

    // "Neue Instanz" with a subdomain: inst is the editor's result.
    virtual void publish_added_instance(const Instance& inst, StoreAccepted store, Refused refused) = 0;
    // "Bearbeiten" while the old or the new record has a subdomain; index as taken when the command began.
    virtual void publish_edited_instance(int index, const Instance& old_record, const Instance& edited,
                                         StoreAccepted store, Refused refused) = 0;
    // "Löschen" of an instance with a public domain, after the user confirmed.
    virtual void unpublish_deleted_instance(int index, const Instance& inst, const QString& domain,
                                            DeleteLocally delete_locally) = 0;
};
