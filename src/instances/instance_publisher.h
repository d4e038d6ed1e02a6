#pragma once

#include <QString>

#include "settings/settings_records.h"

class UserInterface;

// Where the instance commands hand over when a public subdomain is involved. The publisher decides
// whether and when the change is stored: on success it calls back finish_add_instance,
// finish_edit_instance or _delete_instance_local of the instance commands; on failure nothing is stored.
class InstancePublisher {
  public:
    virtual ~InstancePublisher() = default;

    // "Neue Instanz" with a subdomain: inst is the editor's result.
    virtual void publish_added_instance(const Instance& inst) = 0;
    // "Bearbeiten" while the old or the new record has a subdomain; idx as taken when the command began.
    virtual void publish_edited_instance(int idx, const Instance& old_record, const Instance& edited) = 0;
    // "Löschen" of an instance with a public domain, after the user confirmed.
    virtual void unpublish_deleted_instance(int idx, const Instance& inst, const QString& domain) = 0;
};

// Used while this installation cannot reach the proxy API: every hand-over is refused with a message,
// so no record is ever stored or removed as if its public address had been registered or removed.
class UnavailableInstancePublisher : public InstancePublisher {
  public:
    explicit UnavailableInstancePublisher(UserInterface& ui);

    void publish_added_instance(const Instance& inst) override;
    void publish_edited_instance(int idx, const Instance& old_record, const Instance& edited) override;
    void unpublish_deleted_instance(int idx, const Instance& inst, const QString& domain) override;

  private:
    UserInterface& ui_;
};
