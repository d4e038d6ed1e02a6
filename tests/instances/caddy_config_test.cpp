/*
 * Compares the Caddyfile text that caddy_config_text builds with text put together by hand, then
 * drives LocalCaddyServer up to the point where it would start Caddy. The text tests pass
 * instances and, keyed by their index, the upstreams, denied folders and snippet paths; expected
 * blocks come from the helpers at the top, so a change of the generated layout has to be made
 * there too. The server tests replace Caddy with a scripted runner and check the order firewall,
 * file, validation, along with the messages each failure gives. No real Caddy process runs here.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"
#include "support/unowned.h"

#include <QDir>
#include <QFile>

#include "fakes/scripted_tool_runner.h"
#include "instances/caddy_balancing_text.h"
#include "instances/local_caddy_server.h"
#include "instances/safe_name.h"
#include "platform/app_error.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

namespace {

// Sets just the fields every site block needs. Front controller, proxy subdomain and denied paths
// keep their defaults, and tests that need them change the returned copy.
Instance instance(const QString& host, int port, const QString& webroot) {
    Instance inst;
    inst.name = "Shop";
    inst.host = host;
    inst.port = port;
    inst.webroot = webroot;
    return inst;
}

// The global block ends with a single newline. Expected texts add one more "\n" before each site
// block, which gives the blank line between blocks.
const QString HEADER =
    "{\n\tauto_https off\n\tadmin 127.0.0.1:2019\n\tlog {\n\t\texclude http.handlers.reverse_proxy\n\t}\n}\n";

// Every test instance is named "Shop" in the folder /srv/app.
QString encode_and_log() {
    // The log file is named after the instance, not its index or port, so all blocks in a test
    // with several instances expect the same log path.
    return "\tencode {\n\t\tzstd\n\t\tgzip 1\n\t}\n\tlog {\n\t\toutput file \"" +
           absolute_path("/srv/app/logs/Shop-access.log") +
           "\" {\n\t\t\troll_size 10MiB\n\t\t\troll_keep 5\n\t\t}\n\t}\n";
}

// With a wildcard at both ends, Caddy looks for "/." anywhere in the path: /.git/config and
// /a/.env are both hidden, while /.well-known/x is let through by the second condition.
const QString HIDDEN = "\t@hidden {\n\t\tpath */.*\n\t\tnot path /.well-known/*\n\t}\n";

// Gives the line that ends the balancing part on this platform: dial_timeout on Windows,
// lb_try_interval elsewhere. Splitting at the indent drops it from the pieces, so it is put back
// in front. The indent must not be empty, or the text would be split between its characters.
QString last_balancing_line(const QString& indent) {
    return indent + caddy_balancing_text(indent).split(indent).last();
}

// The whole expected block of an instance without a proxy subdomain. The upstreams are one string,
// separated by spaces as php_fastcgi takes them. The three header_up lines with a minus delete
// forwarded headers that a client sent, so PHP does not take them for a proxy's word.
QString block(const QString& address, const QString& bind, const QString& root, const QString& upstreams) {
    QString text = address + " {\n";
    // An empty bind stands for a host that means all interfaces; such a block has no bind line at
    // all.
    if (!bind.isEmpty()) {
        text += "\tbind " + bind + "\n";
    }
    return text + "\troot * \"" + root + "\"\n" + encode_and_log() + HIDDEN +
           "\trespond @hidden 403\n\tphp_fastcgi " + upstreams + " {\n" + caddy_balancing_text("\t\t") +
           "\t\theader_up -X-Forwarded-For\n\t\theader_up -X-Forwarded-Proto\n\t\theader_up "
           "-X-Forwarded-Host\n"
           "\t}\n\tfile_server\n}\n";
}

// The file must still be complete with no site in it, because the global block carries the admin
// address and the logging rule.
TEST(CaddyConfig, NoActiveInstanceGivesTheGlobalBlockOnly) {
    const AppLayout layout("/srv/app");
    EXPECT_EQ(caddy_config_text(layout, {}, {}), HEADER);
}

TEST(CaddyConfig, BlocksInIndexOrderWithBindForSpecificHosts) {
    const AppLayout layout(absolute_path("/srv/app"));
    const QString www = absolute_path("/srv/www");
    const QList<Instance> instances = {
        instance("0.0.0.0", 8080, www + "/a"),   instance("127.0.0.1", 8081, "sites/b"),
        instance("", 8082, www + "/c"),          instance("::", 8083, www + "/d"),
        instance("localhost", 8084, www + "/e"), instance("::1", 8085, www + "/f"),
    };
    // The keys are indexes into the instance list and are written out of order on purpose, as the
    // map sorts them: key 5 comes first here but its block is expected last. Keys 6 and 9 lie past
    // the six instances (0 to 5) and must give no block instead of an access outside the list.
    const std::map<int, QStringList> active = {
        {5, {"127.0.0.1:19020"}},
        {0, {"127.0.0.1:19000", "127.0.0.1:19002", "127.0.0.1:19003", "127.0.0.1:19004"}},
        {1, {"unix//srv/app/runtime/fcgi/19005.sock"}},
        {2, {"127.0.0.1:19006"}},
        {3, {"127.0.0.1:19007"}},
        {4, {"127.0.0.1:19008"}},
        {9, {"127.0.0.1:19030"}},
        {6, {}},
    };
    EXPECT_EQ(caddy_config_text(layout, instances, active),
              HEADER + "\n" +
                  block(":8080", "", www + "/a",
                        "127.0.0.1:19000 127.0.0.1:19002 127.0.0.1:19003 127.0.0.1:19004") +
                  "\n" +
                  block("http://127.0.0.1:8081", "127.0.0.1", absolute_path("/srv/app/sites/b"),
                        "unix//srv/app/runtime/fcgi/19005.sock") +
                  "\n" + block(":8082", "", www + "/c", "127.0.0.1:19006") + "\n" +
                  block(":8083", "", www + "/d", "127.0.0.1:19007") + "\n" +
                  block("http://localhost:8084", "localhost", www + "/e", "127.0.0.1:19008") + "\n" +
                  block("http://[::1]:8085", "::1", www + "/f", "127.0.0.1:19020"));
}

// Linux' workers share one socket, which holds connections while one restarts. A worker's own port on
// Windows is refused only after about 2 s once it has left: Caddy must give up that dial well before and
// keep trying the others for longer than the refusal takes, or the request gets 502.
TEST(CaddyConfig, WorkersOnPortsOfTheirOwnAreDialedBrieflyAndTriedLongerThanARefusalTakes) {
    // The kind of listening is an argument, so both variants are checked on every platform, unlike
    // the text from caddy_balancing_text, which follows the build.
    EXPECT_EQ(caddy_worker_balancing_lines(FcgiListening::SharedSocket),
              QStringList({"lb_policy least_conn", "lb_try_duration 1s", "lb_try_interval 10ms"}));
    // A dial that hangs costs 300 ms and the pause after it 10 ms, so the 3 s leave room for about
    // nine such attempts (3000 / 310) before the request fails.
    EXPECT_EQ(caddy_worker_balancing_lines(FcgiListening::PortPerWorker),
              QStringList({"lb_policy least_conn", "lb_try_duration 3s", "lb_try_interval 10ms",
                           "dial_timeout 300ms"}));
}

TEST(CaddyConfig, PublishedInstanceTakesForwardedHeadersFromTheProxyOnly) {
    const AppLayout layout(absolute_path("/srv/app"));
    const QString www = absolute_path("/srv/www");
    Instance published = instance("127.0.0.1", 8081, www);
    published.proxy_subdomain = QStringLiteral("shop-one");
    // Three tabs, since the handler sits one level deeper here, inside a handle block.
    const QString handler = "php_fastcgi 127.0.0.1:19000 {\n" + caddy_balancing_text("\t\t\t");
    EXPECT_EQ(caddy_config_text(layout, {published}, {{0, {"127.0.0.1:19000"}}}),
              HEADER + "\nhttp://127.0.0.1:8081 {\n\tbind 127.0.0.1\n\troot * \"" + www + "\"\n" +
                  encode_and_log() + HIDDEN +
                  "\t@from_proxy remote_ip 10.66.0.1\n\thandle @from_proxy {\n\t\trespond @hidden 403\n\t\t" +
                  handler +
                  "\t\t\ttrusted_proxies 10.66.0.1\n\t\t}\n\t\tfile_server\n\t}\n\thandle {\n\t\trespond "
                  "@hidden 403\n\t\t" +
                  handler +
                  "\t\t\theader_up -X-Forwarded-For\n\t\t\theader_up -X-Forwarded-Proto\n"
                  "\t\t\theader_up -X-Forwarded-Host\n\t\t}\n\t\tfile_server\n\t}\n}\n");
}

TEST(CaddyConfig, FrontControllerOtherThanIndexPhpIsNamedInEveryPhpHandler) {
    const AppLayout layout(absolute_path("/srv/app"));
    const QString www = absolute_path("/srv/www");
    Instance local = instance("127.0.0.1", 8081, www);
    local.front_controller = QStringLiteral("app.php");
    // Fixes the place of the index line: straight after the last balancing line, whichever that is
    // on this platform, and before the first header_up.
    const QString lines = last_balancing_line("\t\t") + "\t\tindex app.php\n\t\theader_up -X-Forwarded-For\n";
    const QString text = caddy_config_text(layout, {local}, {{0, {"127.0.0.1:19000"}}});
    EXPECT_EQ(text.count("index app.php"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(lines)) << text.toStdString();

    // A published instance has two handlers; both send pretty URLs to the same script.
    Instance published = local;
    published.proxy_subdomain = QStringLiteral("shop-one");
    EXPECT_EQ(
        caddy_config_text(layout, {published}, {{0, {"127.0.0.1:19000"}}}).count("\t\t\tindex app.php\n"), 2);

    // index.php written out, or left empty, is Caddy's own default and gives the file of old.
    for (const char* usual : {"index.php", ""}) {
        Instance plain = instance("127.0.0.1", 8081, www);
        plain.front_controller = QString::fromUtf8(usual);
        EXPECT_EQ(caddy_config_text(layout, {plain}, {{0, {"127.0.0.1:19000"}}}),
                  HEADER + "\n" + block("http://127.0.0.1:8081", "127.0.0.1", www, "127.0.0.1:19000"));
    }
}

TEST(CaddyConfig, DeniedFoldersAreRefusedWithEverythingInThem) {
    const AppLayout layout(absolute_path("/srv/app"));
    const QString www = absolute_path("/srv/www");
    // Folders that the caller denies are passed separately from the instance, keyed by its index
    // like the upstreams.
    const QString text =
        caddy_config_text(layout, {instance("127.0.0.1", 8081, www)}, {{0, {"127.0.0.1:19000"}}},
                          {{0, {"/data", "/app/mein ordner", "/x{$HOME}\"y"}}});
    EXPECT_TRUE(
        text.contains("\t@denied path \"/data\" \"/data/*\" \"/app/mein ordner\" \"/app/mein ordner/*\" "
                      "\"/x**HOME**y\" \"/x**HOME**y/*\"\n\trespond @hidden 403\n\trespond @denied 403\n"))
        << text.toStdString();
}

TEST(CaddyConfig, AnInstancesDeniedPathsAreRefusedLikeItsDeniedFolders) {
    const AppLayout layout(absolute_path("/srv/app"));
    Instance local = instance("127.0.0.1", 8081, absolute_path("/srv/www"));
    local.denied_paths = QStringLiteral("/private\n/config/settings.php");
    const QString patterns =
        "\t@denied path \"/private\" \"/private/*\" \"/config/settings.php\" \"/config/settings.php/*\" "
        "\"/data\" "
        "\"/data/*\"\n";
    const QString local_text =
        caddy_config_text(layout, {local}, {{0, {"127.0.0.1:19000"}}}, {{0, {"/data"}}});
    EXPECT_TRUE(local_text.contains(patterns + "\trespond @hidden 403\n\trespond @denied 403\n"))
        << local_text.toStdString();

    // Without a denied folder the paths alone; a published instance refuses them in both handlers.
    Instance published = local;
    published.proxy_subdomain = QStringLiteral("shop-one");
    const QString published_text = caddy_config_text(layout, {published}, {{0, {"127.0.0.1:19000"}}});
    EXPECT_TRUE(published_text.contains(
        "\t@denied path \"/private\" \"/private/*\" \"/config/settings.php\" \"/config/settings.php/*\"\n"))
        << published_text.toStdString();
    // Both handle blocks must name the matcher; with one line missing, requests through that block
    // would reach the denied paths.
    EXPECT_EQ(published_text.count("\t\trespond @denied 403\n"), 2) << published_text.toStdString();
}

// The snippet is imported where the site's own handlers stand, so that Caddy orders its directives among
// them: at the site's level, or in both handle blocks of a published instance.
TEST(CaddyConfig, TheSnippetIsImportedBesideTheHandlers) {
    const AppLayout layout(absolute_path("/srv/app"));
    const QString www = absolute_path("/srv/www");
    const QString snippet = absolute_path("/srv/app/caddy/sites/Shop.caddy");
    Instance local = instance("127.0.0.1", 8081, www);
    const QString plain = block("http://127.0.0.1:8081", "127.0.0.1", www, "127.0.0.1:19000");
    // The expected text is the plain block with one line added after file_server, so the test also
    // shows that a snippet changes nothing else in the file.
    EXPECT_EQ(
        caddy_config_text(layout, {local}, {{0, {"127.0.0.1:19000"}}}, {}, {{0, snippet}}),
        HEADER + "\n" +
            QString(plain).replace("\tfile_server\n}", "\tfile_server\n\timport \"" + snippet + "\"\n}"));

    Instance published = local;
    published.proxy_subdomain = QStringLiteral("shop-one");
    const QString text =
        caddy_config_text(layout, {published}, {{0, {"127.0.0.1:19000"}}}, {}, {{0, snippet}});
    EXPECT_EQ(text.count("\t\tfile_server\n\t\timport \"" + snippet + "\"\n\t}\n"), 2) << text.toStdString();
    // Only the instance with a snippet file imports one.
    EXPECT_FALSE(caddy_config_text(layout, {local, local},
                                   {{0, {"127.0.0.1:19000"}}, {1, {"127.0.0.1:19001"}}}, {}, {{1, snippet}})
                     .section("http://", 1, 1)
                     .contains("import"));
}

TEST(CaddyConfig, RootIsResolvedWithForwardSlashesAndEscapedQuotes) {
    TempAppDir app;
    // The folder "missing" does not exist, yet the path resolves: a relative path starts at the
    // application folder and its ".." is removed.
    EXPECT_EQ(caddy_escape_path(app.layout(), "missing/../www"), app.path() + "/www");
#ifdef Q_OS_WIN
    // Windows names hold no double quote; backslashes of an absolute path become forward slashes.
    EXPECT_EQ(caddy_escape_path(app.layout(), "C:\\Web\\x"), "C:/Web/x");
#else
    const QString real = app.path() + "/Web \"neu\"";
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, app.path() + "/link"));
    // The link is followed to its target, and the target's quotes are escaped because the path is
    // written between double quotes in the root line.
    EXPECT_EQ(caddy_escape_path(app.layout(), "link"), app.path() + "/Web \\\"neu\\\"");
    // Outside Windows a drive letter does not make a path absolute, so it is taken as relative to
    // the application folder; its backslashes become slashes all the same.
    EXPECT_EQ(caddy_escape_path(app.layout(), "C:\\Web\\x"), app.path() + "/C:/Web/x");
#endif
}

TEST(CaddyConfig, ValuesThatWouldChangeTheFileAreRefused) {
    const AppLayout layout("/srv/app");
    // Host, webroot and front controller are written into the file as values, so a brace, a line
    // break or a {$HOME} in them could open a block, add a directive or be replaced by an
    // environment variable. Unlike denied folders, where a * can stand in for such a character,
    // these need the exact value, so building the text fails.
    EXPECT_THROW(
        caddy_config_text(layout, {instance("127.0.0.1 {", 8080, "/srv/www")}, {{0, {"127.0.0.1:19000"}}}),
        AppError);
    EXPECT_THROW(
        caddy_config_text(layout, {instance("127.0.0.1", 8080, "/srv/www\n}")}, {{0, {"127.0.0.1:19000"}}}),
        AppError);
    EXPECT_THROW(
        caddy_config_text(layout, {instance("127.0.0.1", 8080, "/srv/{$HOME}")}, {{0, {"127.0.0.1:19000"}}}),
        AppError);
    Instance front = instance("127.0.0.1", 8080, "/srv/www");
    front.front_controller = QStringLiteral("app.php\n\troot * /");
    EXPECT_THROW(caddy_config_text(layout, {front}, {{0, {"127.0.0.1:19000"}}}), AppError);
}

// server.ini may have been written by hand, and the application folder may lie anywhere.
TEST(CaddyConfig, DeniedPathsAndSnippetPathsThatWouldChangeTheFileAreRefused) {
    const AppLayout layout("/srv/app");
    // Line breaks separate entries, so the first value ends one entry with a quote and starts
    // another that is no path. The others hold a ".." step in their second entry, an environment
    // placeholder and a null character. One bad entry is enough to refuse the whole file.
    for (const QString& paths : {QStringLiteral("/a\"\n\trespond 200"), QStringLiteral("/a\n/../b"),
                                 QStringLiteral("/{$HOME}"), QStringLiteral("/a") + QChar(0)}) {
        Instance denied = instance("127.0.0.1", 8080, "/srv/www");
        denied.denied_paths = paths;
        EXPECT_THROW(caddy_config_text(layout, {denied}, {{0, {"127.0.0.1:19000"}}}), AppError)
            << paths.toStdString();
    }
    // Caddy reads an import's path as a file pattern.
    for (const char* folder : {"/srv/app*", "/srv/[app]", "/srv/app?"}) {
        const AppLayout odd{absolute_path(QString::fromUtf8(folder))};
        // The snippet path is built from the application folder, so a pattern character in the
        // folder's name reaches the import line although the instance name is harmless.
        const QString snippet = instance_caddy_snippet_path(odd, "Shop");
        try {
            caddy_config_text(odd, {instance("127.0.0.1", 8080, "/srv/www")}, {{0, {"127.0.0.1:19000"}}}, {},
                              {{0, snippet}});
            // Records the failure without leaving the test, unlike FAIL, so the remaining folders
            // are still tried.
            ADD_FAILURE() << "no error for " << folder;
        } catch (const AppError& error) {
            EXPECT_EQ(
                error.message(),
                "Der Pfad der Caddy-Ergänzung darf weder Zeilenumbrüche noch Steuerzeichen, geschweifte "
                "Klammern { } oder die Zeichen * ? [ ] enthalten: " +
                    QDir::toNativeSeparators(snippet));
        }
    }
}

// Stands for a user who refuses the firewall prompt: the rule is reported missing and creating it
// throws.
class FailingFirewall : public CaddyFirewall {
  public:
    bool caddy_firewall_rule_exists() override { return false; }
    void ensure_caddy_firewall_rule() override { throw AppError("Firewall abgelehnt"); }
};

class LocalCaddyServerTest : public ::testing::Test {
  protected:
    // Puts an empty file where the Caddy program is expected. That satisfies the check for its
    // presence, and the scripted runner answers in its place, so the file is never executed.
    void SetUp() override {
        QDir().mkpath(app.layout().CADDY_DIR);
        QFile exe(app.layout().CADDY_EXE);
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    }

    // Must stay above the pool, which is built from its layout; members are constructed in the
    // order they are declared.
    TempAppDir app;
    QList<Instance> instances;
    PhpWorkerPool pool{app.layout()};
    NoCaddyFirewall no_firewall;
};

TEST_F(LocalCaddyServerTest, RejectedFileFailsWithCaddysOutput) {
    ScriptedToolRunner runner([](const ToolRun&) {
        return ScriptedToolRunner::exited(1, "", "Error: adapting config using caddyfile: x\n");
    });
    LocalCaddyServer caddy(app.layout(), instances, pool, unowned(no_firewall), unowned(runner));
    try {
        caddy.ensure_local_caddy_running();
        FAIL() << "no error";
    } catch (const AppError& error) {
        // The tool's error output follows the German text after a blank line, with its trailing
        // line break removed.
        EXPECT_EQ(
            error.message(),
            QStringLiteral(
                "Lokale Caddy-Konfiguration ist ungültig.\n\nError: adapting config using caddyfile: x"));
    }
    // A single tool run means that the failed validation ended the start; the missing process
    // below confirms that Caddy was not launched afterwards.
    ASSERT_EQ(runner.requests.size(), 1);
    const ToolRun& run = runner.requests[0];
    EXPECT_EQ(run.program, app.layout().CADDY_EXE);
    EXPECT_EQ(run.arguments, QStringList({"validate", "--config", app.layout().CADDY_CONFIG_FILE, "--adapter",
                                          "caddyfile"}));
    EXPECT_EQ(run.timeout_ms, 20000);
    EXPECT_TRUE(run.working_dir.isEmpty());
    // Caddy derives its storage and configuration folders from these variables, so they keep its
    // state in the application's runtime folder and out of the user's profile.
    EXPECT_EQ(run.environment.value("HOME"), app.layout().CADDY_RUNTIME_DIR + "/home");
    EXPECT_EQ(run.environment.value("XDG_CONFIG_HOME"), app.layout().CADDY_RUNTIME_DIR + "/config");
    EXPECT_EQ(run.environment.value("XDG_DATA_HOME"), app.layout().CADDY_RUNTIME_DIR + "/data");
    EXPECT_EQ(caddy.caddy_process(), nullptr);
}

TEST_F(LocalCaddyServerTest, CaddysLogLinesAreLeftOutOfTheMessageWhenItNamesAnError) {
    ScriptedToolRunner runner([](const ToolRun&) {
        // Caddy mixes JSON log lines with the error on the same stream. The one line starting with
        // "Error:" must remain, without the carriage return that Windows line ends would leave on
        // it.
        return ScriptedToolRunner::exited(
            1, "",
            "{\"level\":\"info\",\"msg\":\"using provided configuration\"}\r\n"
            "Error: adapting config using caddyfile: /srv/x.caddy:1: unrecognized directive: kaputt\r\n"
            "{\"level\":\"warn\",\"msg\":\"x\"}\n");
    });
    LocalCaddyServer caddy(app.layout(), instances, pool, unowned(no_firewall), unowned(runner));
    try {
        caddy.ensure_local_caddy_running();
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(),
                  "Lokale Caddy-Konfiguration ist ungültig.\n\nError: adapting config using caddyfile: "
                  "/srv/x.caddy:1: unrecognized directive: kaputt");
    }
}

TEST_F(LocalCaddyServerTest, SilentFailureAndTimeLimitHaveTheirOwnTexts) {
    // Started and timed out are set together, since a default ToolResult would mean a program that
    // never started.
    ToolResult timeout;
    timeout.started = true;
    timeout.timed_out = true;
    // Output of nothing but spaces and a line break counts as empty and gets the fallback text.
    // The 20 seconds in the other text match the 20000 ms limit of the validation run.
    for (const auto& [result, detail] :
         {std::pair{ScriptedToolRunner::exited(1, "  \n"), QStringLiteral("Unbekannter Fehler")},
          std::pair{timeout,
                    QStringLiteral(
                        "Zeitüberschreitung: \"caddy validate\" wurde nach 20 Sekunden abgebrochen.")}}) {
        // The copy has a name of its own because a lambda cannot capture a structured binding
        // before C++20.
        ScriptedToolRunner runner([answer = result](const ToolRun&) { return answer; });
        LocalCaddyServer caddy(app.layout(), instances, pool, unowned(no_firewall), unowned(runner));
        try {
            caddy.validate_local_caddy_config();
            FAIL() << "no error";
        } catch (const AppError& error) {
            EXPECT_EQ(error.message(), "Lokale Caddy-Konfiguration ist ungültig.\n\n" + detail);
        }
    }
}

TEST_F(LocalCaddyServerTest, FailedFirewallStepEndsBeforeTheFileIsWritten) {
    ScriptedToolRunner runner;
    FailingFirewall firewall;
    LocalCaddyServer caddy(app.layout(), instances, pool, unowned(firewall), unowned(runner));
    EXPECT_THROW(caddy.ensure_local_caddy_running(), AppError);
    // No file and no tool run: the firewall step comes first, so its failure leaves no new
    // configuration behind.
    EXPECT_FALSE(QFile::exists(app.layout().CADDY_CONFIG_FILE));
    EXPECT_TRUE(runner.requests.isEmpty());
}

TEST_F(LocalCaddyServerTest, MissingCaddyIsReportedWithItsPath) {
    ASSERT_TRUE(QFile::remove(app.layout().CADDY_EXE));
    ScriptedToolRunner runner;
    LocalCaddyServer caddy(app.layout(), instances, pool, unowned(no_firewall), unowned(runner));
    try {
        caddy.ensure_local_caddy_running();
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), caddy_not_found_message(app.layout()));
        // The first check compares with the function that builds the message; this one pins its
        // wording and the path, which would otherwise be free to change unnoticed in both places.
        EXPECT_TRUE(error.message().contains("wurde nicht gefunden.\n\nErwarteter Pfad:\n" +
                                             QDir::toNativeSeparators(app.layout().CADDY_EXE) + "\n\n"));
    }
}

TEST_F(LocalCaddyServerTest, StopWithoutPoolsLeavesTheFileAndWritesNoMarkerWhenNothingRan) {
    ScriptedToolRunner runner;
    LocalCaddyServer caddy(app.layout(), instances, pool, unowned(no_firewall), unowned(runner));
    // With an empty pool there is nothing to serve, so reload_or_stop_local_caddy takes the way of
    // stopping. As no Caddy was started, it must neither delete the generated file, nor create a
    // log, nor run a tool.
    caddy.generate_local_caddy_config();
    caddy.reload_or_stop_local_caddy();
    EXPECT_TRUE(QFile::exists(app.layout().CADDY_CONFIG_FILE));
    EXPECT_FALSE(QFile::exists(caddy.log_path()));
    EXPECT_TRUE(runner.requests.isEmpty());
}

}  // namespace
