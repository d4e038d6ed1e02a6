#pragma once

#include <QList>

#include "settings/settings_records.h"

class ServerSettings;

// State kept per instance under its index in the list, which must follow the list when an instance goes.
class IndexKeyedState {
  public:
    virtual ~IndexKeyedState() = default;

    // After the instance at index was removed from the list: drops its entries and moves the entries of
    // the indexes above it down by one, in every map keyed by index.
    virtual void remove_instance_index(int index) = 0;
};

// The instance list of server.ini, the one way to change it: the list commands and the import both go
// through here, so that a removal always renumbers what is keyed by index. The records live in the server
// settings; the list changes in memory first and is written only by save(). GUI thread only.
class InstanceList {
  public:
    InstanceList(ServerSettings& settings, IndexKeyedState& indexed_state);

    const QList<Instance>& records() const;
    int size() const;
    const Instance& at(int index) const;

    // Appends inst and returns its index.
    int add(const Instance& inst);
    // Puts inst in place of the record at index, which must lie inside the list.
    void replace(int index, const Instance& inst);
    // Removes the record at index and renumbers the index-keyed state; an index outside the list does
    // nothing.
    void remove(int index);

    // Writes server.ini; throws AppError with the system's message, the list in memory staying as it is.
    void save() const;

  private:
    ServerSettings& settings_;
    QList<Instance>& instances_;
    IndexKeyedState& indexed_state_;
};
