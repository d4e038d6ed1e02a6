#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <set>

#include "import/import_targets.h"
#include "instances/instance_list.h"
#include "settings/settings_records.h"

// The database and the instance control as the import pass drives them, every call recorded in calls;
// starts and stops name the instance the list holds at that index when they come.
class FakeImportTargets : public ImportDatabase, public ImportInstanceControl {
  public:
    explicit FakeImportTargets(const QList<Instance>& instances) : instances_(instances) {}

    bool ensure_database_running() override {
        calls << QStringLiteral("ensure");
        return db_running;
    }
    OpResult run_admin_sql(const QString& sql, const QString& admin_password) override {
        calls << QStringLiteral("sql");
        sql_runs << sql;
        admin_passwords << admin_password;
        return sql_answer(sql);
    }
    bool is_running(int index) const override { return running.count(index) > 0; }
    void stop_instance(int index) override {
        calls << QStringLiteral("stop %1 %2").arg(index).arg(instances_[index].name);
        running.erase(index);
    }
    void start_instance(int index) override {
        calls << QStringLiteral("start %1 %2").arg(index).arg(instances_[index].name);
        if (on_start) {
            on_start(index);
        }
    }
    void refresh_table() override { calls << QStringLiteral("refresh"); }
    void after_instance_commands(std::function<void()> report) override { report(); }

    bool db_running = true;
    std::set<int> running;
    std::function<OpResult(const QString& sql)> sql_answer = [](const QString&) {
        return OpResult::success();
    };
    std::function<void(int index)> on_start;
    QStringList calls;
    QStringList sql_runs;
    QStringList admin_passwords;

  private:
    const QList<Instance>& instances_;
};

// A manager without pools or processes: nothing is keyed by index, so a removal has nothing to renumber.
class NoIndexKeyedState : public IndexKeyedState {
  public:
    void remove_instance_index(int) override {}
};
