#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/atomic_text_file.h"
#include "save_loop_configs.h"
#include "settings/config_store.h"
#include "settings/interrupted_saves.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

#ifndef Q_OS_WIN
#include <signal.h>

namespace {

// The file as the save writes it, and how long the helper's pair of saves took here.
QByteArray saved_bytes(const ServerConfig& config, bool second, qint64* save_us) {
    TempAppDir scratch;
    const QString key_folder = scratch.path() + QStringLiteral("/keys");
    save_vpn_settings(scratch.layout(), save_loop_vpn_settings(second), key_folder);  // creates the key
    QElapsedTimer clock;
    clock.start();
    save_config(scratch.layout(), config.instances, config.db_settings);
    save_vpn_settings(scratch.layout(), save_loop_vpn_settings(second), key_folder);
    *save_us = std::max<qint64>(*save_us, clock.nsecsElapsed() / 1000);
    return read_all(scratch.layout().CONFIG_FILE);
}

// Every name in the folders the helper saves into, to see what a kill left there.
QStringList names_in(const QStringList& folders) {
    QStringList names;
    for (const QString& folder : folders) {
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            names.append(QDir(folder).dirName() + QLatin1Char('/') + name);
        }
    }
    return names;
}

// The manager killed at a random moment while it saves server.ini and vpn.ini over and over: every time,
// each file is whole, the old content or the new one, and loads as such on the next start; what the kills
// left beside them is only of our own naming, and the next start's clean-up removes all of it.
TEST(CrashDuringSave, KilledAtRandomMomentsTheFileIsAlwaysTheOldOrTheNewOne) {
    constexpr int KILLS = 200;
    TempAppDir app;
    const ServerConfig first = save_loop_config(false);
    const ServerConfig second = save_loop_config(true);
    qint64 save_us = 0;
    const QByteArray first_bytes = saved_bytes(first, false, &save_us);
    const QByteArray second_bytes = saved_bytes(second, true, &save_us);
    ASSERT_NE(first_bytes.size(), second_bytes.size());
    const QString key_folder = app.path() + QStringLiteral("/keys");
    save_config(app.layout(), first.instances, first.db_settings);
    save_vpn_settings(app.layout(), save_loop_vpn_settings(false), key_folder);
    const QStringList folders = {app.path(), app.layout().VPN_DIR, key_folder};
    const QStringList own_files = names_in(folders);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // The kill lands within the next few saves, however fast this machine and build save.
    std::uniform_int_distribution<qint64> delay_us(0, 4 * save_us);
    int found_first = 0;
    int found_second = 0;
    qint64 saves_before_kill = 0;
    QElapsedTimer clock;
    clock.start();
    for (int kill = 1; kill <= KILLS; ++kill) {
        QProcess saver;
        saver.start(QStringLiteral(APPSERVER_SAVE_LOOP), {app.path(), QString::number(kill % 2), key_folder});
        ASSERT_TRUE(saver.waitForStarted(10000));
        // Saves are under way once the first one is reported; the kill then lands anywhere in a save.
        ASSERT_TRUE(saver.waitForReadyRead(10000)) << saver.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(static_cast<pid_t>(saver.processId()), SIGKILL), 0);
        ASSERT_TRUE(saver.waitForFinished(10000));
        saves_before_kill += saver.readAllStandardOutput().count('\n');

        const QByteArray on_disk = read_all(app.layout().CONFIG_FILE);
        ASSERT_TRUE(on_disk == first_bytes || on_disk == second_bytes)
            << "kill " << kill << " (seed " << seed << ") left " << on_disk.size() << " bytes";
        const ServerConfig loaded = load_config(app.layout());
        if (on_disk == first_bytes) {
            ++found_first;
            ASSERT_EQ(loaded.instances, first.instances);
        } else {
            ++found_second;
            ASSERT_EQ(loaded.instances, second.instances);
            ASSERT_EQ(loaded.db_settings, second.db_settings);
        }
        const VpnSettings vpn = load_vpn_settings(app.layout(), key_folder);
        ASSERT_TRUE(vpn == save_loop_vpn_settings(false) || vpn == save_loop_vpn_settings(true))
            << "kill " << kill << " (seed " << seed << ") left vpn.ini with agent "
            << vpn.agent_id.toStdString();
    }
    // A kill between writing a new file and putting it in place leaves that file behind, under a name of
    // our own and nothing else.
    QStringList leftovers = names_in(folders);
    for (const QString& name : own_files) {
        leftovers.removeOne(name);
    }
    for (const QString& name : leftovers) {
        EXPECT_TRUE(name.section(u'/', 1).startsWith(INTERRUPTED_SAVE_PREFIX)) << name.toStdString();
    }
    clean_up_interrupted_saves(app.layout(), key_folder);
    EXPECT_EQ(names_in(folders), own_files);
    std::printf(
        "[ figures  ] %d kills during saves in %.1f s (seed %u, %lld pairs of saves completed, one pair "
        "%lld us): server.ini "
        "was the old content %d times, the new one %d times, never cut or empty; %lld "
        "temporary files left (%lld beside vpn.ini), all removed by the clean-up\n",
        KILLS, clock.elapsed() / 1000.0, seed, static_cast<long long>(saves_before_kill),
        static_cast<long long>(save_us), found_first, found_second, static_cast<long long>(leftovers.size()),
        static_cast<long long>(leftovers.filter(QStringLiteral("vpn/")).size()));
    EXPECT_GT(found_first, 0);
    EXPECT_GT(found_second, 0);
}

}  // namespace
#endif
