/*
 * Wires the instance commands, control, table and list together over a temporary folder, with
 * fakes at the edges that a test can script and inspect. A command goes through the editor
 * callback and the publisher, which only stores the continuations it is given; nothing is accepted
 * or refused until the test calls one of them. Settings, pool and Caddy server are shared by
 * reference, so the order of the members matters: each is built from those above it and destroyed
 * before them.
 */
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

#include "fakes/scripted_job_launcher.h"
#include "fakes/scripted_tool_runner.h"
#include "instances/caddy_firewall.h"
#include "instances/instance_commands.h"
#include "instances/instance_control.h"
#include "instances/instance_list.h"
#include "instances/instance_publisher.h"
#include "instances/instance_table.h"
#include "instances/local_caddy_server.h"
#include "instances/php_worker_pool.h"
#include "instances/scheduled_jobs.h"
#include "settings/port_probe.h"
#include "settings/server_settings.h"
#include "support/manual_scheduler.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"
#include "support/unowned.h"

// The table widget as a list of rows with a selection.
class FakeTableView : public InstanceTableView {
  public:
    // A refill drops the selection, so a caller that wants to keep it has to read selected_id
    // first and call select_id afterwards.
    void show_rows(const QList<InstanceRow>& new_rows) override {
        rows = new_rows;
        selected.reset();
        ++fills;
    }
    std::optional<QString> selected_id() const override { return selected; }
    // An id that is not among the rows leaves the selection as it was instead of clearing it.
    void select_id(const QString& id) override {
        for (const InstanceRow& row : rows) {
            if (row.id == id) {
                selected = id;
            }
        }
    }

    QList<InstanceRow> rows;
    std::optional<QString> selected;
    int fills = 0;
};

// Records every hand-over and keeps its continuation, so a test decides whether and when the change
// is accepted.
class RecordingPublisher : public InstancePublisher {
  public:
    // Neither continuation runs here. The test calls the entry in stores or in refusals to play
    // the publisher's answer, at once or after changing other things first.
    void publish_added_instance(const Instance& inst, StoreAccepted store, Refused refused) override {
        added.append(inst);
        stores.append(std::move(store));
        refusals.append(std::move(refused));
    }
    void publish_edited_instance(int index, const Instance& old_record, const Instance& edited,
                                 StoreAccepted store, Refused refused) override {
        edited_calls.append({index, old_record, edited});
        stores.append(std::move(store));
        refusals.append(std::move(refused));
    }
    void unpublish_deleted_instance(int index, const Instance& inst, const QString& domain,
                                    DeleteLocally delete_locally) override {
        deleted_calls.append({index, inst, domain});
        deletes.append(std::move(delete_locally));
    }

    struct Edit {
        int index;
        Instance old_record;
        Instance edited;
    };
    struct Delete {
        int index;
        Instance inst;
        QString domain;
    };
    // Adds and edits share this list, so its positions match refusals but not added or
    // edited_calls: after one add and one edit, the edit's continuation is stores[1] while its
    // record is edited_calls[0].
    QList<StoreAccepted> stores;
    // The refusal continuation of each add or edit, in the order of stores.
    QList<Refused> refusals;
    // Runs parallel to deleted_calls, as both grow only in unpublish_deleted_instance.
    QList<DeleteLocally> deletes;
    QList<Instance> added;
    QList<Edit> edited_calls;
    QList<Delete> deleted_calls;
};

// The instance logic on a temporary application folder without a runtime: a real pool and Caddy server
// (with a scripted tool runner), a fake table, a scripted editor, recorded timers and browser calls.
class InstanceLogicTest : public ::testing::Test {
  protected:
    struct EditorCall {
        QString title;
        std::optional<Instance> record;
    };

    static Instance sample(const QString& name, int port = 8080) {
        Instance inst;
        inst.name = name;
        inst.webroot = QStringLiteral("www");
        inst.port = port;
        return inst;
    }

    // Runs the earliest armed timer of that name; false when none is armed.
    bool fire(const QString& name) { return scheduler.fire(name); }

    // A file that is absent or cannot be opened reads as empty, so a test can compare the contents
    // before and after a step without checking for existence.
    QByteArray server_ini() const {
        QFile file(app.layout().CONFIG_FILE);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TempAppDir app;
    RecordingUi ui;
    ServerSettings settings{app.layout()};
    // Refers to the list inside settings, so a test that changes an entry here changes what the
    // pool, the table and the control see.
    QList<Instance>& instances = settings.instances();
    DbSettings& db_settings = settings.db_settings();
    // Notes each query in probed and answers with port_free. A test may assign another function,
    // which then has to do its own recording.
    std::function<bool(const QString&, int)> probe = [this](const QString& host, int port) {
        probed.append({host, port});
        return port_free;
    };
    QList<QPair<QString, int>> probed;
    bool port_free = true;
    // What the system names as the holder of a taken port.
    std::optional<PortOwner> port_holder;
    // The pool gets port_is_free itself, not probe, so its own port checks do not show up in
    // probed and ignore port_free.
    PhpWorkerPool pool{app.layout(), port_is_free};
    NoCaddyFirewall firewall;
    ScriptedToolRunner runner;
    LocalCaddyServer caddy{app.layout(), instances, pool, unowned(firewall), unowned(runner)};
    FakeTableView view;
    InstanceTable table{instances, pool, view, ui};
    ManualScheduler scheduler;
    QList<ManualScheduler::Timer>& timers = scheduler.pending;
    RecordingUrlOpener browser;
    QStringList& opened = browser.urls;
    ScriptedJobLauncher job_launcher;
    ScheduledJobs jobs{app.layout(), scheduler, job_launcher};
    // The two callbacks look up probe and port_holder at the time of the call, so a value assigned
    // in the middle of a test still takes effect. Passing probe itself could freeze the function
    // it held at construction.
    InstanceControl control{app.layout(),
                            instances,
                            pool,
                            jobs,
                            caddy,
                            table,
                            ui,
                            scheduler,
                            browser,
                            [this](const QString& host, int port) { return probe(host, port); },
                            [this](const QString&, int) { return port_holder; }};
    // Taken from the front, one per opened editor. With the queue empty the editor answers
    // nullopt, the same as a queued nullopt.
    std::deque<std::optional<Instance>> editor_answers;
    // Runs while the editor is open, as timers do while the real one waits for its input.
    std::function<void()> editor_hook;
    QList<EditorCall> editor_calls;
    RecordingPublisher publisher;
    // The control is the list's index-keyed state here, so a removal through the list reaches it
    // as remove_instance_index.
    InstanceList list{settings, control};
    InstanceCommands commands{list,
                              control,
                              table,
                              ui,
                              publisher,
                              [this](const QString& title, const std::optional<Instance>& record) {
                                  // The call is recorded before the hook runs and the answer is
                                  // fetched after it, so a hook can already inspect editor_calls
                                  // and can still queue the answer for this very call.
                                  editor_calls.append({title, record});
                                  if (editor_hook) {
                                      editor_hook();
                                  }
                                  std::optional<Instance> answer;
                                  if (!editor_answers.empty()) {
                                      answer = editor_answers.front();
                                      editor_answers.pop_front();
                                  }
                                  return answer;
                              }};
};
