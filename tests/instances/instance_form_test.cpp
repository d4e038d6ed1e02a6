/*
 * Checks how the texts of the instance editor become a stored instance and back, without any
 * window. instance_form() turns a record, or none, into field texts; a test changes some of them;
 * read_instance_form() then checks them against a temporary application folder and gives back
 * either an instance or one error message. Rules that concern a single field run as a table of
 * cases. The order of the checks, the normalising of values, the web root and the scheduled job
 * have tests of their own.
 */
#include "instances/instance_form.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>

#include "instances/caddy_address_rules.h"
#include "instances/denied_paths.h"
#include "instances/scheduled_job_rules.h"
#include "php/php_ini_settings.h"
#include "settings/app_paths.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"

namespace {

// These messages are written out instead of being taken from the code under test, so a change of
// wording makes the cases fail.
const QString NAME = QStringLiteral("Bitte einen Namen eingeben.");
const QString PORT = QStringLiteral("Der Port muss zwischen 1 und 65535 liegen.");
const QString SUBDOMAIN =
    QStringLiteral("Ungültige Subdomain. Erlaubt sind Kleinbuchstaben, Zahlen und Bindestriche.");
const QString PROTO = QStringLiteral("Protokoll muss http oder https sein.");

// Provides an application folder with the default web root in it, and a form that passes every
// check, from which a test can change one thing at a time.
class InstanceFormTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(app.path() + "/instances/anwendung/www")); }

    // Starts from the defaults of a new instance. The name is the one default that would be
    // refused, so it is all that has to be filled in.
    InstanceForm valid() const {
        InstanceForm form = instance_form(std::nullopt);
        form.name = "Shop";
        return form;
    }

    // Takes the absolute path the web root resolves to, not the text typed, because the message
    // shows the user where the folder was looked for.
    QString webroot_message(const QString& resolved) const {
        return QStringLiteral(
                   "Webroot nicht gefunden:\n%1\n\nDer Pfad wird relativ zum Ordner des "
                   "Anwendungsservers aufgelöst.")
            .arg(QDir::toNativeSeparators(resolved));
    }

    TempAppDir app;
};

// One field changed from a valid form, and the message the save shows (empty: accepted).
struct FormCase {
    // Also serves as the last part of the test's name, so it has to be unique and may contain only
    // letters, digits and underscores.
    const char* label;
    // Works on the copy the test made with valid(), so cases cannot influence each other.
    std::function<void(InstanceForm&)> change;
    QString message;
};

// Failure messages name the case.
void PrintTo(const FormCase& c, std::ostream* out) {
    *out << c.label;
}

// Joins the fixture, which brings the folder and valid(), with the interface that hands each test
// its case.
class FormCaseTest : public InstanceFormTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FormCaseTest, SaveChecksTheField) {
    InstanceForm form = valid();
    GetParam().change(form);
    const InstanceFormResult result = read_instance_form(app.layout(), form);
    EXPECT_EQ(result.error, GetParam().message);
    // Ties the two halves of the result together: an instance is there exactly when no message is
    // expected, so a refusal can never carry a record along.
    EXPECT_EQ(result.instance.has_value(), GetParam().message.isEmpty());
}

// Builds the long subdomains of the table, where the length decides: 63 characters pass and 64 are
// refused.
QString repeat(char c, int count) {
    return QString(count, QLatin1Char(c));
}

// Limits appear in pairs, such as port 65535 accepted and 65536 refused. The value counts and not
// the length of the text: many leading zeros before 8080 pass, while a long row of nines is out of
// range. Where the expected message comes from front_controller_problem or read_denied_paths, the
// case shows that the form passes that message on unchanged, not what it says. The lambda at the
// end turns the label into the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormCaseTest,
    ::testing::Values(
        FormCase{"name_empty", [](InstanceForm& f) { f.name = ""; }, NAME},
        FormCase{"name_blank", [](InstanceForm& f) { f.name = "   "; }, NAME},
        FormCase{"port_zero", [](InstanceForm& f) { f.port = "0"; }, PORT},
        FormCase{"port_65536", [](InstanceForm& f) { f.port = "65536"; }, PORT},
        FormCase{"port_65535", [](InstanceForm& f) { f.port = "65535"; }, ""},
        FormCase{"port_1", [](InstanceForm& f) { f.port = "1"; }, ""},
        FormCase{"port_letters", [](InstanceForm& f) { f.port = "80a"; }, PORT},
        FormCase{"port_empty", [](InstanceForm& f) { f.port = ""; }, PORT},
        FormCase{"port_negative", [](InstanceForm& f) { f.port = "-80"; }, PORT},
        FormCase{"port_decimal", [](InstanceForm& f) { f.port = "80.0"; }, PORT},
        FormCase{"port_huge", [](InstanceForm& f) { f.port = "99999999999999999999"; }, PORT},
        FormCase{"port_many_leading_zeros", [](InstanceForm& f) { f.port = "0000000000000000008080"; }, ""},
        FormCase{"port_padded", [](InstanceForm& f) { f.port = " 8081 "; }, ""},
        FormCase{"subdomain_single_letter", [](InstanceForm& f) { f.proxy_subdomain = "a"; }, ""},
        FormCase{"subdomain_63", [](InstanceForm& f) { f.proxy_subdomain = repeat('a', 63); }, ""},
        FormCase{"subdomain_64", [](InstanceForm& f) { f.proxy_subdomain = repeat('a', 64); }, SUBDOMAIN},
        FormCase{"subdomain_leading_hyphen", [](InstanceForm& f) { f.proxy_subdomain = "-shop"; }, SUBDOMAIN},
        FormCase{"subdomain_trailing_hyphen", [](InstanceForm& f) { f.proxy_subdomain = "shop-"; },
                 SUBDOMAIN},
        FormCase{"subdomain_inner_hyphen", [](InstanceForm& f) { f.proxy_subdomain = "mein-shop-2"; }, ""},
        FormCase{"subdomain_underscore", [](InstanceForm& f) { f.proxy_subdomain = "mein_shop"; }, SUBDOMAIN},
        FormCase{"subdomain_dot", [](InstanceForm& f) { f.proxy_subdomain = "mein.shop"; }, SUBDOMAIN},
        FormCase{"subdomain_umlaut", [](InstanceForm& f) { f.proxy_subdomain = "läden"; }, SUBDOMAIN},
        FormCase{"subdomain_inner_blank", [](InstanceForm& f) { f.proxy_subdomain = "my shop"; }, SUBDOMAIN},
        FormCase{"proto_https", [](InstanceForm& f) { f.proxy_proto = "https"; }, ""},
        FormCase{"proto_upper", [](InstanceForm& f) { f.proxy_proto = "HTTPS"; }, ""},
        FormCase{"proto_ftp", [](InstanceForm& f) { f.proxy_proto = "ftp"; }, PROTO},
        FormCase{"proto_empty", [](InstanceForm& f) { f.proxy_proto = ""; }, ""},
        FormCase{"host_ipv6", [](InstanceForm& f) { f.host = "::1"; }, ""},
        FormCase{"host_all_ipv6", [](InstanceForm& f) { f.host = "::"; }, ""},
        FormCase{"host_name", [](InstanceForm& f) { f.host = "intranet.local"; }, ""},
        FormCase{"host_blank", [](InstanceForm& f) { f.host = " "; }, ""},
        FormCase{"host_directive", [](InstanceForm& f) { f.host = "127.0.0.1 {\n}"; },
                 QStringLiteral("Die Bind-Adresse '127.0.0.1 {\n}' ist ungültig.\n\nErlaubt sind eine "
                                "IPv4-Adresse, eine IPv6-Adresse oder ein DNS-Name. Leerzeichen, Klammern, "
                                "Anführungszeichen, \"/\" und Zeilenumbrüche sind nicht zulässig.")},
        FormCase{"front_controller_other", [](InstanceForm& f) { f.front_controller = " app.php "; }, ""},
        FormCase{"front_controller_empty", [](InstanceForm& f) { f.front_controller = ""; }, ""},
        FormCase{"front_controller_path", [](InstanceForm& f) { f.front_controller = "web/app.php"; },
                 front_controller_problem("web/app.php")},
        FormCase{"front_controller_no_php", [](InstanceForm& f) { f.front_controller = "app"; },
                 front_controller_problem("app")},
        FormCase{"php_settings_lines", [](InstanceForm& f) { f.php_settings = "a = 1\n\nb.c=2\n"; }, ""},
        FormCase{"php_settings_no_setting",
                 [](InstanceForm& f) { f.php_settings = "memory_limit = 64M\nmax_execution_time 30"; },
                 QStringLiteral("PHP-Einstellungen, Zeile 2: \"max_execution_time 30\" ist keine Einstellung "
                                "der Form \"Schlüssel = Wert\". Ein Schlüssel besteht aus Buchstaben, "
                                "Ziffern, \"_\" und \".\".")},
        FormCase{"denied_paths_lines",
                 [](InstanceForm& f) { f.denied_paths = "/private\n\n/config/a.php\n"; }, ""},
        FormCase{"denied_paths_outside", [](InstanceForm& f) { f.denied_paths = "/private\n/../geheim"; },
                 read_denied_paths("/private\n/../geheim").problem},
        FormCase{"denied_paths_quote", [](InstanceForm& f) { f.denied_paths = "/a\" 200 {"; },
                 read_denied_paths("/a\" 200 {").problem}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(InstanceFormTest, RefusedHostsNameTheValue) {
    InstanceForm form = valid();
    form.host = "a/b";
    const InstanceFormResult result = read_instance_form(app.layout(), form);
    EXPECT_FALSE(result.instance.has_value());
    // Only the beginning is compared, as this test is about the refused value being quoted; the
    // full wording is covered by the host_directive case.
    EXPECT_TRUE(result.error.startsWith("Die Bind-Adresse 'a/b' ist ungültig."))
        << result.error.toStdString();
}

// Everything the steps touch is wrong at first, and each step repairs just the field complained
// about last. The order this proves is name, web root, host, port, subdomain, protocol.
TEST_F(InstanceFormTest, ChecksRunInTheEditorsOrder) {
    // Built without instance_form(), so the name is still empty, which the first step relies on.
    InstanceForm form;
    form.webroot = "fehlt";
    form.host = "a b";
    form.port = "0";
    form.proxy_subdomain = "-";
    form.proxy_proto = "ftp";
    // Each fix reveals the next check's message.
    const QList<std::pair<std::function<void()>, QString>> steps = {
        {[] {}, NAME},
        {[&] { form.name = "Shop"; }, webroot_message(app.path() + "/fehlt")},
        {[&] { form.webroot = "instances/anwendung/www"; }, bind_address_problem("a b")},
        {[&] { form.host = "127.0.0.1"; }, PORT},
        {[&] { form.port = "8080"; }, SUBDOMAIN},
        {[&] { form.proxy_subdomain = "shop"; }, PROTO},
        {[&] { form.proxy_proto = "http"; }, QString()},
    };
    // The fixes change the same form through their captures and add up, so the steps work in this
    // order only. The first fix does nothing and shows the message of the untouched form.
    for (const auto& [fix, message] : steps) {
        fix();
        EXPECT_EQ(read_instance_form(app.layout(), form).error, message);
    }
    EXPECT_TRUE(read_instance_form(app.layout(), form).instance.has_value());
}

// Each field gets an untidy but acceptable text. The comparison covers the whole record, so fields
// not set here must come out equal to the defaults of Instance.
TEST_F(InstanceFormTest, ResultIsTrimmedAndNormalised) {
    InstanceForm form;
    form.name = "  Mein Shop  ";
    form.webroot = " instances/anwendung/www ";
    form.host = "";
    // A leading zero does not make the number octal: "08080" is 8080.
    form.port = "08080";
    form.autostart = true;
    form.proxy_subdomain = " Mein-Shop ";
    form.proxy_proto = "";
    // The URL is neither checked nor rebuilt from the new subdomain; it passes through as it is.
    form.proxy_url = "https://alt.example.org";

    const InstanceFormResult result = read_instance_form(app.layout(), form);

    ASSERT_TRUE(result.instance.has_value()) << result.error.toStdString();
    Instance expected;
    expected.name = "Mein Shop";
    expected.webroot = QDir::toNativeSeparators("instances/anwendung/www");
    expected.host = "127.0.0.1";
    expected.port = 8080;
    expected.autostart = true;
    expected.proxy_subdomain = "mein-shop";
    expected.proxy_proto = "http";
    expected.proxy_url = "https://alt.example.org";
    EXPECT_EQ(*result.instance, expected);
}

TEST_F(InstanceFormTest, FrontControllerAndPhpSettingsAreStoredTrimmed) {
    InstanceForm form = valid();
    form.front_controller = "  app.php ";
    // Mixes the things that are tidied up: empty lines, blanks and a tab at the start, a carriage
    // return at the end, and uneven spacing around the equals sign. Each setting comes out as "key
    // = value", one to a line.
    form.php_settings = "\n  memory_limit =64M  \r\n\n\tdate.timezone= Europe/Berlin\n";
    const InstanceFormResult result = read_instance_form(app.layout(), form);
    ASSERT_TRUE(result.instance.has_value()) << result.error.toStdString();
    EXPECT_EQ(result.instance->front_controller, QStringLiteral("app.php"));
    EXPECT_EQ(result.instance->php_settings,
              QStringLiteral("memory_limit = 64M\ndate.timezone = Europe/Berlin"));

    // Blank input leads to different results: the front controller falls back to index.php, while
    // the PHP settings become an empty text.
    form.front_controller = " ";
    form.php_settings = " \n ";
    EXPECT_EQ(read_instance_form(app.layout(), form).instance->front_controller, QStringLiteral("index.php"));
    EXPECT_EQ(read_instance_form(app.layout(), form).instance->php_settings, QString());
}

TEST_F(InstanceFormTest, DeniedPathsAreStoredOneALineAsTheCaddyfileTakesThem) {
    InstanceForm form = valid();
    // "/private/" and "/private" are the same path once the trailing slash is gone, so it is
    // stored once, at its first place. Doubled slashes shrink to one.
    form.denied_paths = "\n  /private/ \r\n//config//settings.php\n/private\n";
    const InstanceFormResult result = read_instance_form(app.layout(), form);
    ASSERT_TRUE(result.instance.has_value()) << result.error.toStdString();
    EXPECT_EQ(result.instance->denied_paths, QStringLiteral("/private\n/config/settings.php"));
    // Going back into the form must not alter the text, or opening and saving an instance would
    // change it each time.
    EXPECT_EQ(instance_form(*result.instance).denied_paths, QStringLiteral("/private\n/config/settings.php"));
    // The check comes after the PHP settings'.
    form.php_settings = "kaputt";
    // Both fields are wrong now, so the message that arrives tells which check runs first.
    form.denied_paths = "kaputt";
    EXPECT_EQ(read_instance_form(app.layout(), form).error, read_php_settings("kaputt").problem);
}

TEST_F(InstanceFormTest, WorkerCountIsTheDefaultWhenEmptyAndOneToThirtyTwoOtherwise) {
    const QString refused = QStringLiteral("Die Zahl der PHP-Worker muss eine ganze Zahl von 1 bis 32 sein.");
    // An empty optional marks a text that has to be refused. "2.5" is among them, so a fraction is
    // not cut down to 2, and 0 and 33 lie just outside the limits.
    const QList<std::pair<QString, std::optional<int>>> cases = {{"", 4},    {" 8 ", 8},    {"1", 1},
                                                                 {"32", 32}, {"0", {}},     {"33", {}},
                                                                 {"-2", {}}, {"viele", {}}, {"2.5", {}}};
    for (const auto& [text, expected] : cases) {
        InstanceForm form = valid();
        form.workers = text;
        const InstanceFormResult result = read_instance_form(app.layout(), form);
        // Accepted and refused texts need different checks, since a refused one has no instance
        // whose worker count could be read.
        if (expected) {
            ASSERT_TRUE(result.instance.has_value()) << text.toStdString();
            EXPECT_EQ(result.instance->workers, *expected) << text.toStdString();
        } else {
            EXPECT_EQ(result.error, refused) << text.toStdString();
        }
    }
    // A new form shows the default as a number, so it agrees with what an empty field is saved as.
    EXPECT_EQ(instance_form(std::nullopt).workers, QStringLiteral("4"));
}

// Blanks are removed and the case is lowered before the protocol is compared with the two allowed
// ones.
TEST_F(InstanceFormTest, UpperCaseProtocolIsStoredInLowerCase) {
    InstanceForm form = valid();
    form.proxy_proto = " HTTPS ";
    EXPECT_EQ(read_instance_form(app.layout(), form).instance->proxy_proto, QStringLiteral("https"));
}

TEST_F(InstanceFormTest, MissingOrEmptyWebrootNamesTheResolvedPath) {
    InstanceForm form = valid();
    form.webroot = "instances/fehlt";
    // The message must contain the path joined to the application folder, not the relative text
    // that was typed.
    EXPECT_EQ(read_instance_form(app.layout(), form).error, webroot_message(app.path() + "/instances/fehlt"));
    // An empty web root would be the application folder itself; it is refused all the same.
    form.webroot = "";
    EXPECT_EQ(read_instance_form(app.layout(), form).error, webroot_message(app.path()));
    // A file is no web root.
    QFile file(app.path() + "/datei.txt");
    // Opening for writing creates the file. The path then exists, so a check for mere existence
    // would accept it; the web root has to be a folder.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    form.webroot = "datei.txt";
    EXPECT_EQ(read_instance_form(app.layout(), form).error, webroot_message(app.path() + "/datei.txt"));
}

// The same folder may be typed as an absolute or a relative path, and inside the application
// folder both end in the relative form. Outside it the absolute path is stored.
TEST_F(InstanceFormTest, WebrootInsideIsStoredRelativeAndOutsideAbsolute) {
    QTemporaryDir outside;
    InstanceForm form = valid();
    form.webroot = app.path() + "/instances/anwendung/www";
    EXPECT_EQ(read_instance_form(app.layout(), form).instance->webroot,
              QDir::toNativeSeparators("instances/anwendung/www"));
    form.webroot = outside.path();
    // The stored path has its symbolic links resolved, so the expected one has to be resolved as
    // well.
    EXPECT_EQ(read_instance_form(app.layout(), form).instance->webroot,
              QDir::toNativeSeparators(QDir(outside.path()).canonicalPath()));
}

TEST_F(InstanceFormTest, WebrootWithBracesIsRefused) {
    // The folder really exists, so the refusal cannot come from the check for a missing web root.
    // In a Caddyfile, {$HOME} would be replaced by an environment variable.
    ASSERT_TRUE(QDir().mkpath(app.path() + "/www/{$HOME}"));
    InstanceForm form = valid();
    form.webroot = "www/{$HOME}";
    EXPECT_EQ(read_instance_form(app.layout(), form).error,
              QStringLiteral("Der Webroot-Pfad darf keine geschweiften Klammern { } enthalten."));
}

// Covers the way from record to form, which checks and normalises nothing.
TEST_F(InstanceFormTest, PrefillForNewAndExistingInstances) {
    // Without a record each field gets its default. These have to pass the checks themselves,
    // apart from the empty name, because valid() is built on them.
    const InstanceForm fresh = instance_form(std::nullopt);
    EXPECT_EQ(fresh.name, QString());
    EXPECT_EQ(fresh.webroot, QDir::toNativeSeparators("instances/anwendung/www"));
    EXPECT_EQ(fresh.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(fresh.port, QStringLiteral("8080"));
    EXPECT_FALSE(fresh.autostart);
    EXPECT_EQ(fresh.proxy_subdomain, QString());
    EXPECT_EQ(fresh.proxy_proto, QStringLiteral("http"));
    EXPECT_EQ(fresh.proxy_url, QString());
    EXPECT_EQ(fresh.front_controller, QStringLiteral("index.php"));
    EXPECT_EQ(fresh.php_settings, QString());
    EXPECT_EQ(fresh.denied_paths, QString());

    Instance record;
    record.name = "Shop";
    // Need not exist: the path is shown as stored and is looked up only on saving.
    record.webroot = "/srv/www";
    record.host = "0.0.0.0";
    record.port = 81;
    record.autostart = true;
    record.proxy_subdomain = "shop";
    // Stays in upper case in the form; lower-casing happens when the form is read.
    record.proxy_proto = "HTTPS";
    record.proxy_url = "https://shop.example.org";
    record.front_controller = "app.php";
    record.php_settings = "memory_limit = 64M";
    const InstanceForm shown = instance_form(record);
    EXPECT_EQ(shown.name, QStringLiteral("Shop"));
    EXPECT_EQ(shown.webroot, QStringLiteral("/srv/www"));
    EXPECT_EQ(shown.host, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(shown.port, QStringLiteral("81"));
    EXPECT_TRUE(shown.autostart);
    EXPECT_EQ(shown.proxy_subdomain, QStringLiteral("shop"));
    EXPECT_EQ(shown.proxy_proto, QStringLiteral("HTTPS"));
    EXPECT_EQ(shown.proxy_url, QStringLiteral("https://shop.example.org"));
    EXPECT_EQ(shown.front_controller, QStringLiteral("app.php"));
    EXPECT_EQ(shown.php_settings, QStringLiteral("memory_limit = 64M"));
}

TEST_F(InstanceFormTest, ScheduledJobNeedsScriptAndIntervalTogetherAndIsStoredWithForwardSlashes) {
    const QString webroot = app.path() + "/instances/anwendung/www";
    // A subfolder is needed so that the stored script path contains a separator, which the last
    // part of the test is about.
    ASSERT_TRUE(QDir().mkpath(webroot + "/bin"));
    QFile script(webroot + "/bin/cron.php");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.close();
    const QString interval = QStringLiteral(
        "Das Intervall der Aufgabe muss eine ganze Zahl von 1 bis 1440 "
        "Minuten sein.");
    // The script and interval fields as typed, with the message expected; an empty message means
    // accepted.
    struct Case {
        const char* script;
        const char* interval;
        QString message;
    };
    // Both fields empty, or blank, mean no job. If one is filled, the other is required, and the
    // message names the one that is missing. 1440 minutes, a whole day, is the last accepted
    // interval, so 1441 is refused. The last two cases take their message from job_script_problem,
    // which needs the absolute web root to look for the script.
    const QList<Case> cases = {
        {"", "", ""},
        {"  ", " ", ""},
        {"bin/cron.php", "", interval},
        {"", "5", QStringLiteral("Bitte das Skript der Aufgabe angeben oder das Intervall leeren.")},
        {"bin/cron.php", "0", interval},
        {"bin/cron.php", "1441", interval},
        {"bin/cron.php", "5 min", interval},
        {"bin/cron.php", "1440", ""},
        {"../cron.php", "5", job_script_problem(webroot, "../cron.php")},
        {"bin/fehlt.php", "5", job_script_problem(webroot, "bin/fehlt.php")},
    };
    for (const Case& c : cases) {
        InstanceForm form = valid();
        form.job_script = QString::fromUtf8(c.script);
        form.job_interval = QString::fromUtf8(c.interval);
        EXPECT_EQ(read_instance_form(app.layout(), form).error, c.message) << c.script << " / " << c.interval;
    }

    InstanceForm form = valid();
    // A backslash as typed on Windows is stored as a forward slash, so the record reads the same
    // on each platform: bin\cron.php becomes bin/cron.php.
    form.job_script = " bin\\cron.php ";
    form.job_interval = " 15 ";
    const InstanceFormResult result = read_instance_form(app.layout(), form);
    ASSERT_TRUE(result.instance) << result.error.toStdString();
    EXPECT_EQ(result.instance->job_script, QStringLiteral("bin/cron.php"));
    EXPECT_EQ(result.instance->job_interval, 15);
    // Takes the saved instance back into a form, where the interval has to appear as text again.
    const InstanceForm shown = instance_form(result.instance);
    EXPECT_EQ(shown.job_script, QStringLiteral("bin/cron.php"));
    EXPECT_EQ(shown.job_interval, QStringLiteral("15"));
    // No job shows as two empty fields, not as an interval of 0.
    EXPECT_EQ(instance_form(Instance{}).job_interval, QString());
}

}  // namespace
