/*
 * Checks how server.ini is read and written, using real files in a temporary application folder.
 * Most tests either put a text in place and look at the loaded configuration, or save one, compare
 * the bytes and load it again. The loader is lenient and falls back to defaults, in steps: a bad
 * instance section loses itself, a bad database value loses the rest, and a broken file loses
 * everything. Because a save rewrites the whole file, the later tests cover its safeguards: a copy
 * of content that did not load in full, and an old file left untouched when writing fails.
 */
#include "settings/config_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "platform/app_error.h"
#include "platform/timestamps.h"
#include "support/temp_app_dir.h"

#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <csignal>
#endif

namespace {

// A file that cannot be opened gives the same empty result as an empty file, so tests that depend
// on the difference check for existence themselves.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns nothing because the fatal assertions require it. A failed one leaves this helper, while
// the calling test runs on with its failure recorded.
void write_bytes(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

// Joins the parts as the file should hold them, with the platform's line end after each one, the
// last included. An empty part therefore makes a blank line: {"a", ""} is "a" followed by two line
// ends.
QByteArray lines(std::initializer_list<const char*> parts) {
    QByteArray text;
    for (const char* part : parts) {
        text += part;
        text += LINE_END;
    }
    return text;
}

// Names of the copies kept beside server.ini, sorted, so that two calls can be compared as lists
// to see whether a copy was added.
QStringList aside_copies(const AppLayout& layout) {
    return QDir(layout.BASE_DIR).entryList({"server.ini.unreadable-*"}, QDir::Files, QDir::Name);
}

class ServerIniTest : public ::testing::Test {
  protected:
    // The bytes go to disk without text translation, so a test decides the line ends itself, and
    // loading goes through the same file as in the program.
    ServerConfig load_text(const QByteArray& content) {
        write_bytes(layout().CONFIG_FILE, content);
        return load_config(layout());
    }
    const AppLayout& layout() const { return app_.layout(); }

    TempAppDir app_;
};

TEST_F(ServerIniTest, MissingFileGivesDefaultsAndCreatesNothing) {
    const ServerConfig config = load_config(layout());
    EXPECT_TRUE(config.instances.isEmpty());
    EXPECT_EQ(config.db_settings, DbSettings{});
    // Reading alone must not leave a file behind; it comes into being with the first save.
    EXPECT_FALSE(QFile::exists(layout().CONFIG_FILE));
}

TEST_F(ServerIniTest, WritesTheExactFileForm) {
    // Four values differ from the defaults; the other database lines in the expected text show
    // that defaults are written here as well.
    DbSettings db;
    db.database_enabled = false;
    db.database_host = "0.0.0.0";
    db.database_port = 3307;
    db.phpmyadmin_autostart = false;
    Instance shop;
    shop.name = "Shop";
    shop.webroot = "www\\shop";
    shop.port = 8081;
    shop.autostart = true;
    shop.proxy_subdomain = "shop";
    shop.proxy_proto = "https";
    shop.proxy_url = "https://shop.example.org";
    Instance unnamed;  // empty name and the values another Part leaves out
    unnamed.webroot = "";
    unnamed.host = "";
    unnamed.proxy_proto = "";

    save_config(layout(), {shop, unnamed}, db);

    EXPECT_EQ(read_bytes(layout().CONFIG_FILE), lines({"[database]",
                                                       "enabled = false",
                                                       "host = 0.0.0.0",
                                                       "port = 3307",
                                                       "autostart = true",
                                                       "phpmyadmin_enabled = true",
                                                       "phpmyadmin_host = 127.0.0.1",
                                                       "phpmyadmin_port = 8090",
                                                       "phpmyadmin_autostart = false",
                                                       "",
                                                       "[instance:1]",
                                                       "name = Shop",
                                                       "webroot = www\\shop",
                                                       "host = 127.0.0.1",
                                                       "port = 8081",
                                                       "autostart = true",
                                                       "proxy_subdomain = shop",
                                                       "proxy_proto = https",
                                                       "proxy_url = https://shop.example.org",
                                                       "",
                                                       "[instance:2]",
                                                       "name = Instanz 2",
                                                       "webroot = ",
                                                       "host = 127.0.0.1",
                                                       "port = 8080",
                                                       "autostart = false",
                                                       "proxy_subdomain = ",
                                                       "proxy_proto = http",
                                                       "proxy_url = ",
                                                       ""}));
}

TEST_F(ServerIniTest, RoundTripKeepsEveryField) {
    DbSettings db;
    db.phpmyadmin_port = 9000;
    db.database_autostart = false;
    Instance instance;
    // Percent signs, semicolons, colons, backslashes and equals signs have a meaning in some INI
    // dialects. Here they must come back as plain text, and the umlauts test the encoding.
    instance.name = "Gr\u00fc\u00dfe 100% %(x)s";
    instance.webroot = "C:\\Program Files\\web";
    instance.host = "::1";
    instance.port = 9443;
    instance.autostart = true;
    instance.proxy_subdomain = "blog";
    instance.proxy_url = "https://blog.example.org/?a=1;b=2";
    save_config(layout(), {instance}, db);

    const ServerConfig loaded = load_config(layout());
    ASSERT_EQ(loaded.instances.size(), 1);
    EXPECT_EQ(loaded.instances.at(0), instance);
    EXPECT_EQ(loaded.db_settings, db);
}

TEST_F(ServerIniTest, FrontControllerAndPhpSettingsHaveDefaultsAndSurviveTheRoundTrip) {
    // A file of an earlier version names neither key.
    const ServerConfig old = load_text("[instance:1]\nname = Alt\nwebroot = www\nport = 8081\n");
    ASSERT_EQ(old.instances.size(), 1);
    EXPECT_EQ(old.instances.at(0).front_controller, "index.php");
    EXPECT_EQ(old.instances.at(0).php_settings, "");

    Instance shop;
    shop.name = "Shop";
    shop.webroot = "www";
    shop.front_controller = "app.php";
    // Three lines in one value. The second and third contain "=" themselves and must not be taken
    // for keys of the section when read back.
    shop.php_settings = "memory_limit = 64M\ndate.timezone = \"Europe/Berlin\"\nsession.save_path = /a;b=c";
    Instance plain;
    plain.name = "Plain";
    plain.webroot = "www2";
    save_config(layout(), {shop, plain}, DbSettings{});

    const QByteArray saved = read_bytes(layout().CONFIG_FILE);
    // Further lines of a value are written with a leading tab, which marks them as a continuation;
    // loading removes it again, as the comparison with shop below shows.
    EXPECT_TRUE(saved.contains(
        lines({"proxy_url = ", "front_controller = app.php", "php_settings = memory_limit = 64M",
               "\tdate.timezone = \"Europe/Berlin\"", "\tsession.save_path = /a;b=c", "", "[instance:2]"})))
        << saved.toStdString();
    // Defaults are not written, so such an instance's section stays as it was.
    EXPECT_TRUE(saved.endsWith(lines({"proxy_url = ", ""}))) << saved.toStdString();

    const ServerConfig loaded = load_config(layout());
    ASSERT_EQ(loaded.instances.size(), 2);
    EXPECT_EQ(loaded.instances.at(0), shop);
    EXPECT_EQ(loaded.instances.at(1), plain);
}

TEST_F(ServerIniTest, ScheduledJobIsNoneByDefaultAndSurvivesTheRoundTrip) {
    const ServerConfig old = load_text("[instance:1]\nname = Alt\nwebroot = www\nport = 8081\n");
    ASSERT_EQ(old.instances.size(), 1);
    // No script and an interval of 0 together mean that no job is set.
    EXPECT_EQ(old.instances.at(0).job_script, "");
    EXPECT_EQ(old.instances.at(0).job_interval, 0);

    Instance shop;
    shop.name = "Shop";
    shop.webroot = "www";
    shop.job_script = "bin/cron.php";
    shop.job_interval = 15;
    Instance plain;
    plain.name = "Plain";
    plain.webroot = "www2";
    save_config(layout(), {shop, plain}, DbSettings{});

    const QByteArray saved = read_bytes(layout().CONFIG_FILE);
    // Job keys follow proxy_url directly because front_controller and php_settings hold their
    // defaults and are left out.
    EXPECT_TRUE(saved.contains(
        lines({"proxy_url = ", "job_script = bin/cron.php", "job_interval = 15", "", "[instance:2]"})))
        << saved.toStdString();
    // The plain instance ends right after proxy_url, so neither job key was written for it.
    EXPECT_TRUE(saved.endsWith(lines({"proxy_url = ", ""}))) << saved.toStdString();
    const ServerConfig loaded = load_config(layout());
    ASSERT_EQ(loaded.instances.size(), 2);
    EXPECT_EQ(loaded.instances.at(0), shop);
    EXPECT_EQ(loaded.instances.at(1), plain);

    // An interval that is no number is a bad value like a bad port: the section is not taken in.
    EXPECT_TRUE(load_text("[instance:1]\nname = X\nwebroot = www\njob_script = cron.php\n"
                          "job_interval = oft\n")
                    .instances.isEmpty());
}

TEST_F(ServerIniTest, DeniedPathsAreEmptyByDefaultAndSurviveTheRoundTrip) {
    const ServerConfig old = load_text("[instance:1]\nname = Alt\nwebroot = www\nport = 8081\n");
    ASSERT_EQ(old.instances.size(), 1);
    EXPECT_EQ(old.instances.at(0).denied_paths, "");

    Instance shop;
    shop.name = "Shop";
    shop.webroot = "www";
    shop.php_settings = "memory_limit = 64M";
    // One path to a line; the last contains a blank, which must not split it.
    shop.denied_paths = "/private\n/config/settings.php\n/mein ordner";
    Instance plain;
    plain.name = "Plain";
    plain.webroot = "www2";
    save_config(layout(), {shop, plain}, DbSettings{});

    const QByteArray saved = read_bytes(layout().CONFIG_FILE);
    // Two values of several lines or more may follow each other: denied_paths starts without a tab
    // and so ends php_settings, and its own further lines carry the tab.
    EXPECT_TRUE(saved.contains(lines({"php_settings = memory_limit = 64M", "denied_paths = /private",
                                      "\t/config/settings.php", "\t/mein ordner", "", "[instance:2]"})))
        << saved.toStdString();
    // Without denied paths the key is left out and the section keeps its shorter form.
    EXPECT_TRUE(saved.endsWith(lines({"proxy_url = ", ""}))) << saved.toStdString();

    const ServerConfig loaded = load_config(layout());
    ASSERT_EQ(loaded.instances.size(), 2);
    EXPECT_EQ(loaded.instances.at(0), shop);
    EXPECT_EQ(loaded.instances.at(1), plain);
}

TEST_F(ServerIniTest, WorkerCountIsWrittenOnlyWhenItIsNotTheDefault) {
    Instance busy;
    busy.name = "Viel";
    busy.webroot = "www";
    // Anything other than the default of 4 will do here.
    busy.workers = 12;
    Instance plain;
    plain.name = "Wenig";
    plain.webroot = "www2";
    save_config(layout(), {busy, plain}, DbSettings{});
    const QByteArray saved = read_bytes(layout().CONFIG_FILE);
    EXPECT_TRUE(saved.contains(lines({"workers = 12", "", "[instance:2]"}))) << saved.toStdString();
    // One hit for two instances: the second holds the default and gets no line, yet loads as 4
    // below.
    EXPECT_EQ(saved.count("workers ="), 1) << saved.toStdString();
    const ServerConfig loaded = load_config(layout());
    ASSERT_EQ(loaded.instances.size(), 2);
    EXPECT_EQ(loaded.instances.at(0).workers, 12);
    EXPECT_EQ(loaded.instances.at(1).workers, 4);
}

TEST_F(ServerIniTest, DailyBackupIsOffByDefaultAndWrittenOnlyWhenChanged) {
    save_config(layout(), {}, DbSettings{});
    // The shared beginning of both key names catches either one.
    EXPECT_FALSE(read_bytes(layout().CONFIG_FILE).contains("backup_"))
        << read_bytes(layout().CONFIG_FILE).toStdString();
    const DbSettings loaded_default = load_config(layout()).db_settings;
    EXPECT_FALSE(loaded_default.backup_daily);
    EXPECT_EQ(loaded_default.backup_keep, 7);

    DbSettings daily;
    daily.backup_daily = true;
    // Changed as well, so that both backup lines have to appear.
    daily.backup_keep = 30;
    save_config(layout(), {}, daily);
    const QByteArray saved = read_bytes(layout().CONFIG_FILE);
    // The new keys come after the existing ones in the database section, in this order.
    EXPECT_TRUE(
        saved.contains(lines({"phpmyadmin_autostart = true", "backup_daily = true", "backup_keep = 30"})))
        << saved.toStdString();
    EXPECT_EQ(load_config(layout()).db_settings, daily);
}

TEST_F(ServerIniTest, ListKeepsFileOrderAndIsRenumberedOnSave) {
    // The numbers run against the file order: sorted by number, "two" would come first. The
    // numbers are just labels and are given out anew on saving, so nothing may use them to
    // identify an instance.
    const ServerConfig config =
        load_text("[instance:7]\nname = seven\nwebroot = a\n\n[instance:2]\nname = two\nwebroot = b\n");
    ASSERT_EQ(config.instances.size(), 2);
    EXPECT_EQ(config.instances.at(0).name, "seven");
    EXPECT_EQ(config.instances.at(1).name, "two");

    save_config(layout(), config.instances, config.db_settings);
    const QByteArray saved = read_bytes(layout().CONFIG_FILE);
    EXPECT_TRUE(saved.contains(lines({"[instance:1]", "name = seven"})));
    EXPECT_TRUE(saved.contains(lines({"[instance:2]", "name = two"})));
    EXPECT_FALSE(saved.contains("instance:7"));
}

TEST_F(ServerIniTest, NameFallsBackToTheTextAfterTheFirstColon) {
    // Only the first colon separates, so "[instance:a:b]" gives "a:b", and "[instance:]" gives an
    // empty name without being rejected.
    const ServerConfig config = load_text(
        "[instance:Shop]\nwebroot = a\n[instance:a:b]\nwebroot = b\n[instance:]\nwebroot = c\n"
        "[instance:x]\nname =\nwebroot = d\n");
    ASSERT_EQ(config.instances.size(), 4);
    EXPECT_EQ(config.instances.at(0).name, "Shop");
    EXPECT_EQ(config.instances.at(1).name, "a:b");
    EXPECT_EQ(config.instances.at(2).name, "");
    EXPECT_EQ(config.instances.at(3).name, "") << "a name key that is present wins, even empty";
}

TEST_F(ServerIniTest, MissingKeysTakeTheirFallbacks) {
    const ServerConfig config = load_text("[instance:1]\nwebroot = www\n");
    ASSERT_EQ(config.instances.size(), 1);
    // Starts from the struct's own defaults, so the test fails if the loader's fallbacks and those
    // defaults drift apart. The name is the exception: it comes from the section heading.
    Instance expected;
    expected.name = "1";
    expected.webroot = "www";
    EXPECT_EQ(config.instances.at(0), expected);
}

TEST_F(ServerIniTest, BadInstanceSectionsAreSkippedAndTheOthersLoad) {
    // Three ways to lose a section: a port that is no number, a missing webroot, and "ja", which
    // is not an accepted boolean. Valid sections stand before and after them to show that reading
    // goes on.
    const ServerConfig config = load_text(
        "[instance:1]\nname = before\nwebroot = a\n"
        "[instance:2]\nname = bad port\nwebroot = b\nport = abc\n"
        "[instance:3]\nname = no webroot\nport = 81\n"
        "[instance:4]\nname = bad autostart\nwebroot = d\nautostart = ja\n"
        "[instance:5]\nname = after\nwebroot = e\nautostart = On\n");
    ASSERT_EQ(config.instances.size(), 2);
    EXPECT_EQ(config.instances.at(0).name, "before");
    EXPECT_EQ(config.instances.at(1).name, "after");
    EXPECT_TRUE(config.instances.at(1).autostart);
}

TEST_F(ServerIniTest, InstanceKeysAreCaseSensitive) {
    // "Port = x" would make the section invalid if it were read as port. That the section loads at
    // all shows the key was passed over.
    const ServerConfig config = load_text("[instance:1]\nwebroot = a\nAutostart = true\nPort = x\n");
    ASSERT_EQ(config.instances.size(), 1);
    EXPECT_FALSE(config.instances.at(0).autostart);
    EXPECT_EQ(config.instances.at(0).port, 8080);
}

TEST_F(ServerIniTest, BooleanSpellingsReadAsTrue) {
    // Case does not matter in the values, unlike in the key names.
    const ServerConfig config = load_text(
        "[instance:1]\nwebroot = a\nautostart = yes\n[instance:2]\nwebroot = b\nautostart = On\n"
        "[instance:3]\nwebroot = c\nautostart = 1\n[instance:4]\nwebroot = d\nautostart = OFF\n");
    ASSERT_EQ(config.instances.size(), 4);
    EXPECT_TRUE(config.instances.at(0).autostart);
    EXPECT_TRUE(config.instances.at(1).autostart);
    EXPECT_TRUE(config.instances.at(2).autostart);
    EXPECT_FALSE(config.instances.at(3).autostart);
}

TEST_F(ServerIniTest, LoaderChecksNoRanges) {
    // Both numbers are outside the range of TCP ports (0 to 65535) and are still handed on, so
    // code that opens a port must check it itself.
    const ServerConfig config = load_text("[database]\nport = -5\n[instance:1]\nwebroot = a\nport = 70000\n");
    EXPECT_EQ(config.db_settings.database_port, -5);
    ASSERT_EQ(config.instances.size(), 1);
    EXPECT_EQ(config.instances.at(0).port, 70000);
}

TEST_F(ServerIniTest, BadDatabaseValueKeepsEarlierKeysAndDropsTheRest) {
    // enabled and host are read before port fails, so they stay. What follows is lost, even the
    // valid instance section, because the instances are read after the database values.
    const ServerConfig config = load_text(
        "[database]\nenabled = false\nhost = db.local\nport = abc\nautostart = false\n"
        "phpmyadmin_port = 1234\n[instance:1]\nwebroot = a\n");
    DbSettings expected;
    expected.database_enabled = false;
    expected.database_host = "db.local";
    EXPECT_EQ(config.db_settings, expected);
    EXPECT_TRUE(config.instances.isEmpty());
}

TEST_F(ServerIniTest, DatabaseKeysAreReadInTheirOwnOrder) {
    // autostart comes after phpmyadmin_enabled in the file, but is read before it.
    const ServerConfig config =
        load_text("[database]\nphpmyadmin_enabled = ja\nautostart = false\nphpmyadmin_host = x\n");
    EXPECT_FALSE(config.db_settings.database_autostart);
    EXPECT_TRUE(config.db_settings.phpmyadmin_enabled);
    EXPECT_EQ(config.db_settings.phpmyadmin_host, "127.0.0.1");
    EXPECT_TRUE(config.instances.isEmpty());
}

TEST_F(ServerIniTest, OtherSectionsAreIgnored) {
    // Section names are compared with their case, and "[instances]" lacks the colon, so of these
    // four just "[instance:2]" counts.
    const ServerConfig config = load_text(
        "[Database]\nport = 1\n[Instance:1]\nwebroot = a\n[instances]\nwebroot = b\n[instance:2]\nwebroot = "
        "c\n");
    EXPECT_EQ(config.db_settings, DbSettings{});
    ASSERT_EQ(config.instances.size(), 1);
    EXPECT_EQ(config.instances.at(0).webroot, "c");
}

TEST_F(ServerIniTest, UnreadableFileGivesDefaults) {
    // A repeated section, a repeated key, a line without a separator and a byte that is not valid
    // UTF-8. Each spoils the file as a whole: even the port read before the fault is dropped,
    // unlike with a bad value.
    for (const QByteArray& content :
         {QByteArray("[database]\nport = 1\n[database]\n"),
          QByteArray("[instance:1]\nwebroot = a\nwebroot = b\n"),
          QByteArray("[database]\nport = 1\nnonsense\n"), QByteArray("[database]\nhost = \xfe\n")}) {
        const ServerConfig config = load_text(content);
        EXPECT_EQ(config.db_settings, DbSettings{}) << content.constData();
        EXPECT_TRUE(config.instances.isEmpty()) << content.constData();
    }
}

TEST_F(ServerIniTest, FileThatCannotBeOpenedCountsAsEmpty) {
    // A folder in the file's place cannot be opened as a file, not even by root.
    ASSERT_TRUE(QDir().mkpath(layout().CONFIG_FILE));
    const ServerConfig config = load_config(layout());
    EXPECT_TRUE(config.instances.isEmpty());
    EXPECT_EQ(config.db_settings, DbSettings{});
}

TEST_F(ServerIniTest, ReadsWindowsLineEnds) {
    // The carriage returns must not stay in the values: "3310\r" would be no number, and the
    // webroot would end in an invisible character.
    const ServerConfig config = load_text("[database]\r\nport = 3310\r\n\r\n[instance:1]\r\nwebroot = a\r\n");
    EXPECT_EQ(config.db_settings.database_port, 3310);
    ASSERT_EQ(config.instances.size(), 1);
    EXPECT_EQ(config.instances.at(0).webroot, "a");
}

TEST_F(ServerIniTest, SaveReplacesTheWholeFile) {
    // The comment, the unknown key and the unknown section do not disturb loading, but they are
    // not kept in memory and so are gone after the save.
    load_text("# hand-written\n[database]\nport = 3310\nextra = 1\n[other]\nk = v\n");
    save_config(layout(), {}, DbSettings{});
    const QByteArray saved = read_bytes(layout().CONFIG_FILE);
    EXPECT_FALSE(saved.contains("hand-written"));
    EXPECT_FALSE(saved.contains("extra"));
    EXPECT_FALSE(saved.contains("[other]"));
    EXPECT_TRUE(aside_copies(layout()).isEmpty()) << "a file that loaded in full needs no copy";
}

TEST_F(ServerIniTest, UnreadableFileIsCopiedAsideOnceBeforeTheFirstSave) {
    const QByteArray unreadable = "[instance:1]\nwebroot = a\n[instance:1]\nwebroot = b\n";
    // The section appears twice, which makes the whole file unreadable.
    write_bytes(layout().CONFIG_FILE, unreadable);

    save_config(layout(), {}, DbSettings{});
    QStringList copies = aside_copies(layout());
    ASSERT_EQ(copies.size(), 1);
    // The name ends in eight digits, a dash and six digits. No further number is expected, as
    // there is no earlier copy whose name could clash.
    EXPECT_TRUE(
        QRegularExpression("^server\\.ini\\.unreadable-\\d{8}-\\d{6}$").match(copies.at(0)).hasMatch())
        << copies.at(0).toStdString();
    // Byte for byte, so that the user can repair the content by hand.
    EXPECT_EQ(read_bytes(layout().BASE_DIR + "/" + copies.at(0)), unreadable);
    EXPECT_TRUE(load_config(layout()).instances.isEmpty());

    save_config(layout(), {}, DbSettings{});
    // Comparing the names, not just their count, also shows that the first copy was not replaced
    // by a newer one.
    EXPECT_EQ(aside_copies(layout()), copies) << "the saved file loads; nothing more to keep";

    // The same broken content again (say, restored by hand) already has its copy.
    write_bytes(layout().CONFIG_FILE, unreadable);
    // Whether a copy exists is judged by content: the time has moved on, but the bytes are known
    // already.
    save_config(layout(), {}, DbSettings{});
    EXPECT_EQ(aside_copies(layout()), copies);
}

TEST_F(ServerIniTest, EachUnreadableContentKeepsACopyOfItsOwn) {
    // Three different faults: a section twice, a line that is no key, and an invalid byte.
    const QList<QByteArray> contents = {"[a]\n[a]\n", "junk\n", "[b]\nk = \xff\n"};
    for (const QByteArray& content : contents) {
        write_bytes(layout().CONFIG_FILE, content);
        save_config(layout(), {}, DbSettings{});
    }
    const QStringList copies = aside_copies(layout());
    ASSERT_EQ(copies.size(), 3);
    QList<QByteArray> kept;
    for (const QString& name : copies) {
        // These saves follow each other so quickly that their time stamps can be equal; the
        // optional "-number" at the end keeps the names apart.
        EXPECT_TRUE(
            QRegularExpression("^server\\.ini\\.unreadable-\\d{8}-\\d{6}(-\\d+)?$").match(name).hasMatch())
            << name.toStdString();
        kept.append(read_bytes(layout().BASE_DIR + "/" + name));
    }
    // Searched by content, because the order of the names need not be the order of the saves.
    for (const QByteArray& content : contents) {
        EXPECT_TRUE(kept.contains(content)) << content.constData();
    }
}

TEST_F(ServerIniTest, PartlyLoadedFileIsCopiedAsideToo) {
    // Both lose instances on the next save: a bad database value drops all, a bad section drops its own.
    const QList<QByteArray> contents = {"[database]\nport = abc\n[instance:1]\nwebroot = a\n",
                                        "[instance:1]\nwebroot = a\nport = abc\n"};
    for (const QByteArray& content : contents) {
        write_bytes(layout().CONFIG_FILE, content);
        // Saves what the load still yielded, as the program would after a start, and so writes a
        // file without the lost instances.
        save_config(layout(), load_config(layout()).instances, DbSettings{});
    }
    EXPECT_EQ(aside_copies(layout()).size(), 2);
}

TEST_F(ServerIniTest, SaveDoesNotReplaceAFileItCannotRead) {
    // Loading treats this state as an empty configuration. Saving must be stricter, because it
    // would replace something whose content could not be copied aside.
    ASSERT_TRUE(QDir().mkpath(layout().CONFIG_FILE));
    try {
        save_config(layout(), {}, DbSettings{});
        // Reached only if nothing was thrown. It records the failure and lets the last check run
        // as well.
        ADD_FAILURE() << "the save did not fail";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().contains("kann nicht gelesen werden")) << error.message().toStdString();
    }
    EXPECT_TRUE(QFileInfo(layout().CONFIG_FILE).isDir());
}

#ifndef Q_OS_WIN
// Writes beyond a byte limit fail (also for root, which ignores folder permissions).
class FileSizeLimit {
  public:
    // SIGXFSZ normally ends the process when a write passes the limit. With the signal ignored,
    // the write returns an error instead, which is what the test needs.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit is lowered. The hard limit stays, since without special rights a
        // lowered one could not be raised again.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit and the signal handler apply to the whole process, so both are put back here, also
    // when the scope is left by an exception.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(ServerIniTest, FailedSaveThrowsAndLeavesTheOldFileIntact) {
    save_config(layout(), {}, DbSettings{});
    const QByteArray before = read_bytes(layout().CONFIG_FILE);
    // Fifty sections are far more than fits into the ten spare bytes allowed below.
    QList<Instance> many(50);
    for (Instance& instance : many) {
        instance.webroot = "www";
    }
    {
        // The limit counts for each file, so the old size plus 10 bytes lets writing begin and
        // fail partway. The surrounding block lifts it again before the files are checked.
        FileSizeLimit limit(static_cast<rlim_t>(before.size()) + 10);
        try {
            save_config(layout(), many, DbSettings{});
            ADD_FAILURE() << "the save did not fail";
        } catch (const AppError& error) {
            EXPECT_TRUE(error.message().contains("server.ini")) << error.message().toStdString();
            // "Unknown error" is Qt's text for a device that has no error set, which would mean
            // that the reason was lost on the way.
            EXPECT_FALSE(error.message().contains("Unknown error")) << "the system's reason is named";
        }
    }
    EXPECT_EQ(read_bytes(layout().CONFIG_FILE), before);
    // Hidden files are listed too, so a half-written temporary file whose name begins with
    // server.ini would show up.
    EXPECT_EQ(QDir(layout().BASE_DIR).entryList({"server.ini*"}, QDir::Files | QDir::Hidden),
              QStringList{"server.ini"});
}
#endif

}  // namespace
