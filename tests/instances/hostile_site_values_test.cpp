/*
 * Feeds control characters and Caddyfile syntax into an instance's host, web root and name and
 * expects them to be refused. The first tests call the rule functions directly; HostileSiteValues
 * then sends values through the editor form, a server.ini and an import file, as the channel bits
 * of each SiteCase select. The ways of one case run in that order in the same application folder,
 * so the import may start from the server.ini written just before.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "fakes/fake_import_targets.h"
#include "import/import_folder.h"
#include "instances/caddy_address_rules.h"
#include "instances/instance_form.h"
#include "instances/local_caddy_server.h"
#include "settings/config_store.h"
#include "settings/server_settings.h"
#include "support/qstring_printer.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"

namespace {

// The check itself, on the value exactly as given: no parser may cut it short or tidy it first.
struct HostCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within the suite.
    const char* label;
    QString host;
};

class HostileHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostileHostTest, IsRefused) {
    EXPECT_TRUE(bind_address_problem(GetParam().host).startsWith(QStringLiteral("Die Bind-Adresse '")));
}

// The NUL is joined on as a QChar because a C string literal would end there, and the text behind
// it, such as a whole site block, would never reach the check.
INSTANTIATE_TEST_SUITE_P(
    CaddyAddressRules, HostileHostTest,
    ::testing::Values(HostCase{"NulThenSiteBlock",
                               QStringLiteral("::1") + QChar(0) + "\n}\n:9999 {\nrespond hi\n}"},
                      HostCase{"NulThenAddresses", QStringLiteral("::1") + QChar(0) + " :80 example.org"},
                      HostCase{"Ipv4ThenNul", QStringLiteral("127.0.0.1") + QChar(0)},
                      HostCase{"NameThenNul", QStringLiteral("localhost") + QChar(0)},
                      HostCase{"NameWithFinalLineFeed", QStringLiteral("example.com\n")},
                      HostCase{"NameBrokenByLineFeed", QStringLiteral("exampl\n.com")},
                      HostCase{"Ipv4WithFinalLineFeed", QStringLiteral("127.0.0.1\n")},
                      HostCase{"Ipv6WithLeadingBlank", QStringLiteral(" ::1")},
                      HostCase{"Ipv6WithTrailingNoBreakSpace", QStringLiteral("::1") + QChar(0xA0)},
                      HostCase{"Ipv6WithTab", QStringLiteral("::1\t")},
                      HostCase{"EscapeCharacter", QStringLiteral("local\x1bhost")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CaddyAddressRules, WebRootWithAControlCharacterIsRefused) {
    // The values cover the control characters below 0x20, DEL at 0x7F and the upper range from
    // 0x80 to 0x9F. Letters such as "ü" (0xFC) and "ß" (0xDF) lie above that range and must still
    // pass.
    for (const QString& webroot :
         {QStringLiteral("/srv/www") + QChar(0) + QStringLiteral("x"), QStringLiteral("/srv/www\x01"),
          QStringLiteral("/srv/w\x7fww"), QStringLiteral("/srv/www") + QChar(0x85)}) {
        EXPECT_EQ(webroot_problem(webroot),
                  QStringLiteral("Der Webroot-Pfad darf keine Steuerzeichen enthalten."))
            << webroot.toStdString();
    }
    EXPECT_TRUE(webroot_problem(QStringLiteral("/srv/Grüße/www")).isEmpty());
}

TEST(CaddyAddressRules, NameWithAControlCharacterIsRefused) {
    EXPECT_EQ(instance_name_problem(QStringLiteral("Shop") + QChar(0) + QStringLiteral("x")),
              QStringLiteral("Der Name darf keine Steuerzeichen enthalten."));
    EXPECT_TRUE(instance_name_problem(QStringLiteral("Mein Shop – Grüße")).isEmpty());
}

// Every way a host or web root enters the manager: the editor, a server.ini written by hand (with
// continuation lines) and one line of an import file. None of them lets the value into the Caddyfile.
enum Channel { Editor = 1, ServerIni = 2, ImportLine = 4 };

struct SiteCase {
    const char* label;
    QString host;
    QString webroot;
    // Channel bits joined with "|": Editor | ServerIni is 3, all three ways are 7.
    int channels;
    // Cases about the host or web root leave this at its default. Only the editor and import
    // branches use it; the server.ini branch writes a fixed name.
    QString name = QStringLiteral("Shop");
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SiteCase. It names a failing case by its label instead of dumping its bytes.
void PrintTo(const SiteCase& c, std::ostream* out) {
    *out << c.label;
}

class HostileSiteValues : public ::testing::TestWithParam<SiteCase> {
  protected:
    // The web root that the host and name cases use really exists, which rules out a missing
    // folder as the cause of a refusal.
    void SetUp() override { ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("www"))); }

    TempAppDir app;
};

TEST_P(HostileSiteValues, NeverReachTheCaddyfile) {
    const SiteCase& c = GetParam();
    if (c.channels & Editor) {
        // Starts from the form of a new instance, so the fields not set below, such as the port,
        // keep the values it offers.
        InstanceForm form = instance_form(std::nullopt);
        form.name = c.name;
        form.host = c.host;
        form.webroot = c.webroot;
        const InstanceFormResult result = read_instance_form(app.layout(), form);
        EXPECT_FALSE(result.instance.has_value()) << "editor";
        EXPECT_FALSE(result.error.isEmpty());
    }
    if (c.channels & ServerIni) {
        QString host = c.host;
        QString webroot = c.webroot;
        // Indented lines continue the value above them.
        host.replace(u'\n', QStringLiteral("\n    "));
        webroot.replace(u'\n', QStringLiteral("\n    "));
        QFile file(app.layout().CONFIG_FILE);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // For the host "exampl\n.com" the file holds "host = exampl" and below it an indented
        // ".com", which the loader has to join again with the line feed.
        file.write(
            ("[instance:1]\nname = Shop\nwebroot = " + webroot + "\nhost = " + host + "\nport = 8080\n")
                .toUtf8());
        file.close();
        const QList<Instance> loaded = load_config(app.layout()).instances;
        ASSERT_EQ(loaded.size(), 1);
        // Guards the next check: had the loader cut the value at the NUL or the line break, only a
        // harmless rest would be tested there.
        ASSERT_EQ(loaded.first().host, c.host) << "the file carries the value unchanged";
        // Loading accepts the value; the refusal comes when the Caddyfile text is built, as an
        // AppError.
        EXPECT_THROW(caddy_config_text(app.layout(), loaded, {{0, {"127.0.0.1:19000"}}}), AppError)
            << "server.ini";
    }
    if (c.channels & ImportLine) {
        // The import file is written into one of these folders, so they must exist before it is
        // opened.
        create_working_folders(app.layout());
        QFile file(QDir(app.layout().IMPORT_DIR).filePath(QStringLiteral("site.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("instance_name=" + c.name + "\nwebroot=" + c.webroot +
                    "\ninstance_port=8080\ninstance_host=" + c.host + "\n")
                       .toUtf8());
        file.close();
        // The list as server.ini has it (the server.ini channel above may have written one).
        ServerSettings settings{app.layout()};
        // Taken after loading, so the comparison below holds both for an empty list and for one
        // that already carries the hostile record of the server.ini branch.
        const QList<Instance> before = settings.instances();
        RecordingUi ui;
        FakeImportTargets targets{settings.instances()};
        NoIndexKeyedState no_pools;
        InstanceList list{settings, no_pools};
        ImportFolder(app.layout(), list, settings.db_settings(), ui, targets, targets).process_import_files();
        EXPECT_EQ(settings.instances(), before) << "import";
        // The refused file is kept under a new name, here "site.txt.error".
        EXPECT_TRUE(QFile::exists(file.fileName() + QStringLiteral(".error")));
    }
}

// Hosts with a line feed skip the import, where a value is a single line. The name case skips
// server.ini because that branch does not write the case's name.
INSTANTIATE_TEST_SUITE_P(
    AllChannels, HostileSiteValues,
    ::testing::Values(SiteCase{"HostNulThenSiteBlock",
                               QStringLiteral("::1") + QChar(0) + "\n}\n:9999 {\nrespond hi\n}",
                               QStringLiteral("www"), Editor | ServerIni},
                      SiteCase{"HostNulThenAddresses", QStringLiteral("::1") + QChar(0) + " :80 example.org",
                               QStringLiteral("www"), Editor | ServerIni | ImportLine},
                      SiteCase{"HostIpv4ThenNul", QStringLiteral("127.0.0.1") + QChar(0) + "x",
                               QStringLiteral("www"), Editor | ServerIni | ImportLine},
                      SiteCase{"HostBrokenByContinuationLine", QStringLiteral("exampl\n.com"),
                               QStringLiteral("www"), Editor | ServerIni},
                      SiteCase{"NameWithNul", QStringLiteral("127.0.0.1"), QStringLiteral("www"),
                               Editor | ImportLine, QStringLiteral("Shop") + QChar(0) + "x"},
                      SiteCase{"WebRootWithNul", QStringLiteral("127.0.0.1"),
                               QStringLiteral("www") + QChar(0) + "x", Editor | ServerIni}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
