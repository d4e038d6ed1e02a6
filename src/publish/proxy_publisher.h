#pragma once

#include <QObject>
#include <functional>

#include "instances/instance_publisher.h"
#include "publish/instance_sync.h"

class UserInterface;

// Publishing of instances through the proxy API: the hand-overs of the instance commands run the proxy
// calls on detached threads and apply what comes back on the GUI thread, in the order it arrives. A
// result for a record that changed meanwhile is not applied (the commands refuse it); a box then says
// what the proxy server holds now. Results that arrive after the publisher is gone are dropped.
class ProxyPublisher : public InstancePublisher {
  public:
    using TakeSnapshot = std::function<PublishSnapshot()>;

    ProxyPublisher(UserInterface& ui, ProxyChannel channel, TakeSnapshot take_snapshot);

    void publish_added_instance(const Instance& inst, StoreAccepted store, Refused refused) override;
    void publish_edited_instance(int index, const Instance& old_record, const Instance& edited,
                                 StoreAccepted store, Refused refused) override;
    void unpublish_deleted_instance(int index, const Instance& inst, const QString& domain,
                                    DeleteLocally delete_locally) override;

  private:
    // Runs the synchronisation of inst on the thread "VeltraneProxySync" and stores its result, or
    // reports its failure and hands back to refused.
    void sync_instance_proxy_async(const Instance& inst, StoreAccepted store, Refused refused);
    void proxy_sync_error(const QString& message, const Refused& refused);
    // The domain stays registered, so the instance stays too.
    void unregister_failed(const QString& message);
    void log(const QString& message) const { channel_.log.append_proxy_log(message); }

    UserInterface& ui_;
    ProxyChannel channel_;
    TakeSnapshot take_snapshot_;
    // Where the threads post their results; it dies with the publisher.
    QObject context_;
};
