#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "settings/app_layout.h"
#include "settings/settings_records.h"

class InstanceControl;
class InstanceList;
class InstancePublisher;
class InstanceTable;
class UserInterface;

// Opens the instance editor with that title, prefilled from the record (none: a new instance), and
// returns the saved record once it is closed, or nothing when it was cancelled.
using EditInstanceRecord =
    std::function<std::optional<Instance>(const QString& title, const std::optional<Instance>& record)>;

// The toolbar commands "Neue Instanz", "Bearbeiten" and "Löschen" on the instance list, storing it in
// server.ini, and the local removal. A public subdomain hands the change over to the publisher together
// with what to do once it is accepted; when the proxy server refuses it, the editor opens again with what
// the user entered.
class InstanceCommands {
  public:
    using PortProbe = std::function<bool(const QString& host, int port)>;

    // The port the sample instance is offered on first, and how many ports above it are tried.
    static constexpr int SAMPLE_FIRST_PORT = 8080;
    static constexpr int SAMPLE_PORT_TRIES = 100;

    InstanceCommands(InstanceList& list, InstanceControl& control, InstanceTable& table, UserInterface& ui,
                     InstancePublisher& publisher, EditInstanceRecord edit_record);

    void add_instance();
    // A running instance is edited once the user agrees that it is stopped for the save and started
    // again afterwards.
    void edit_instance();
    void delete_instance();

    // While the list is empty: offers the sample web root as the instance "Anwendung" on the first free
    // port from SAMPLE_FIRST_PORT on, and adds it on "Ja". Asks nothing when the folder is missing or no
    // port is free.
    void offer_sample_instance(const AppLayout& layout, const PortProbe& port_free);

  private:
    // The editor for a new instance, prefilled (none: the editor's defaults).
    void add_from(const std::optional<Instance>& prefill);
    // The editor on old_record, taken at index, prefilled. restart: the instance runs and the user agreed
    // to its stop for the save and its start afterwards.
    void edit_from(int index, const Instance& old_record, const Instance& prefill, bool restart);
    // Stores an accepted edit like finish_edit_instance; with restart, while the instance runs, first
    // stops it and saves and starts it once the stop is done.
    bool store_edit(int index, const Instance& old_record, const Instance& inst, bool restart);
    void save_after_stop(int index, const Instance& old_record, const Instance& inst);
    // The finishes: true once the list holds the change, whether or not server.ini could be written (a
    // failed write is shown, and the list in memory keeps the change).
    bool finish_add_instance(const Instance& inst);
    // Replaces old_record at index by inst; false when the list no longer holds old_record there.
    bool finish_edit_instance(int index, const Instance& old_record, const Instance& inst);
    // Removes inst at index (nothing outside the list) and renumbers the index-keyed state; false when
    // the list no longer holds inst there or it runs.
    bool _delete_instance_local(int index, const Instance& inst);
    bool holds(int index, const Instance& inst) const;
    // The editor's result once its port is free or the user saves it anyway; "Nein" opens the editor
    // again with what was entered. The holder may have gone by the start, so a taken port only warns.
    std::optional<Instance> edit_with_port_check(const QString& title, std::optional<Instance> record,
                                                 std::optional<int> editing = std::nullopt);
    // Where record is now: at index, or at its new place when the list was renumbered meanwhile and holds
    // it once; none when it was changed or removed.
    std::optional<int> find_record(int index, const Instance& record) const;
    // Writes server.ini and shows stored_status, or the failure (the list in memory stays as it is); the
    // table shows the list either way.
    void store_and_show(const QString& stored_status);
    struct Refusals {
        QString running;
        QString changed;  // %1: the instance's name
    };
    static Refusals edit_refusals();
    // The selected instance's index when it is stopped; none without a selection, else shows why not.
    std::optional<int> selected_stopped(const Refusals& refusals);
    // True when the record taken at index is still in the list and stopped; index then tells where it is
    // now. Otherwise shows why not. Asked again once the editor or the question returns: timers
    // (autostart, the import pass, a restart) and background results go on while a modal dialog is open
    // and may start, replace, remove or renumber the instance meanwhile.
    bool check_stopped_and_unchanged(int& index, const Instance& record, const Refusals& refusals);
    // The same without the stopped check.
    bool check_unchanged(int& index, const Instance& record, const Refusals& refusals);

    InstanceList& list_;
    InstanceControl& control_;
    InstanceTable& table_;
    UserInterface& ui_;
    InstancePublisher& publisher_;
    EditInstanceRecord edit_record_;
};
