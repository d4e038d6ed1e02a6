/*
 * Changes the instance list in memory and leaves writing to save(). instances_ refers to the list
 * inside the settings object, so changes are visible there at once and settings_ must outlive this
 * object.
 */
#include "instances/instance_list.h"

#include "settings/server_settings.h"

InstanceList::InstanceList(ServerSettings& settings, IndexKeyedState& indexed_state)
    : settings_(settings), instances_(settings.instances()), indexed_state_(indexed_state) {}

const QList<Instance>& InstanceList::records() const {
    return instances_;
}

int InstanceList::size() const {
    return int(instances_.size());
}

const Instance& InstanceList::at(int index) const {
    return instances_.at(index);
}

int InstanceList::add(const Instance& inst) {
    instances_.append(inst);
    return size() - 1;
}

void InstanceList::replace(int index, const Instance& inst) {
    instances_[index] = inst;
}

void InstanceList::remove(int index) {
    if (index < 0 || index >= size()) {
        return;
    }
    // The list shrinks first, as remove_instance_index expects: removing 1 of 0, 1, 2 turns the
    // old index 2 into 1.
    instances_.removeAt(index);
    indexed_state_.remove_instance_index(index);
}

void InstanceList::save() const {
    settings_.save();
}
