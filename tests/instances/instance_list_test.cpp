/*
 * Checks that additions, replacements and removals reach the instance list inside ServerSettings
 * at once, while the configuration on disk changes only on save. The fixture puts a, b and c into
 * a fresh list before each test, so indexes 0 to 2 are taken. A recording IndexKeyedState shows
 * which removals the list announces to state that is kept per index.
 */
#include "instances/instance_list.h"

#include <gtest/gtest.h>

#include <QList>

#include "settings/config_store.h"
#include "settings/server_settings.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"

namespace {

class RecordingIndexKeyedState : public IndexKeyedState {
  public:
    void remove_instance_index(int index) override { removed.append(index); }
    QList<int> removed;
};

Instance named(const QString& name) {
    Instance inst;
    inst.name = name;
    inst.webroot = QStringLiteral("www");
    inst.port = 8080;
    return inst;
}

QStringList names(const QList<Instance>& instances) {
    QStringList result;
    for (const Instance& inst : instances) {
        result << inst.name;
    }
    return result;
}

class InstanceListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "c"}) {
            list.add(named(QString::fromLatin1(name)));
        }
    }

    TempAppDir app;
    ServerSettings settings{app.layout()};
    RecordingIndexKeyedState state;
    InstanceList list{settings, state};
};

TEST_F(InstanceListTest, ChangesLandInTheSettingsAndOnlyRemovalsRenumber) {
    EXPECT_EQ(list.add(named(QStringLiteral("d"))), 3);
    list.replace(1, named(QStringLiteral("B")));
    EXPECT_EQ(names(settings.instances()), (QStringList{"a", "B", "c", "d"}));
    EXPECT_TRUE(state.removed.isEmpty());

    // Index 1 holds B after the replacement. c and d move down to 1 and 2, so state kept per index
    // has to hear of the removal.
    list.remove(1);
    EXPECT_EQ(names(settings.instances()), (QStringList{"a", "c", "d"}));
    EXPECT_EQ(state.removed, QList<int>{1});
}

TEST_F(InstanceListTest, RemovalOutsideTheListTouchesNothing) {
    // The nearest indexes on either side of the valid range 0 to 2.
    for (int index : {-1, 3}) {
        list.remove(index);
    }
    EXPECT_EQ(list.size(), 3);
    EXPECT_TRUE(state.removed.isEmpty());
}

TEST_F(InstanceListTest, OnlySaveWritesServerIni) {
    EXPECT_TRUE(load_config(app.layout()).instances.isEmpty());
    list.save();
    EXPECT_EQ(names(load_config(app.layout()).instances), (QStringList{"a", "b", "c"}));
}

}  // namespace
