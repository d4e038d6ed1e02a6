/*
 * Pins down which bind addresses, web roots and front controller names may go into a Caddy site
 * configuration. The three *_problem functions return an empty string for an acceptable value and
 * a German message otherwise. check_caddy_site_values applies such rules to a whole Instance and
 * reports a violation by throwing AppError.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include "instances/caddy_address_rules.h"
#include "platform/app_error.h"

namespace {

TEST(CaddyAddressRules, AcceptsAddressLiteralsAndDnsNames) {
    // An empty host is valid, and so is a name with a trailing dot. An international name passes
    // in its xn-- form, whereas the raw umlaut is refused in the next test.
    for (const char* host :
         {"", "0.0.0.0", "::", "127.0.0.1", "192.168.10.254", "::1", "fe80::1:2", "2001:db8::8a2e:370:7334",
          "localhost", "shop.example.org", "a-b.c1.de", "x.", "xn--mller-kva.de"}) {
        EXPECT_TRUE(bind_address_problem(host).isEmpty()) << host;
    }
}

TEST(CaddyAddressRules, RefusesValuesThatCouldAddDirectives) {
    for (const char* host : {"127.0.0.1 {", "localhost}",     "a b",          "host\nbind 0.0.0.0",
                             "host\r",      "\"x\"",          "'x'",          "http://127.0.0.1",
                             "a/b",         "[::1]",          "fe80::1%eth0", "127.1",
                             "256.1.1.1",   "1.2.3",          "-bad.de",      "bad-.de",
                             "a..b",        "under_score.de", "a\tb",         "m\xC3\xBCller.de"}) {
        const QString problem = bind_address_problem(QString::fromUtf8(host));
        EXPECT_FALSE(problem.isEmpty()) << host;
        EXPECT_TRUE(problem.startsWith("Die Bind-Adresse '")) << problem.toStdString();
    }
}

TEST(CaddyAddressRules, WebRootWithLineBreakOrPlaceholderIsRefused) {
    EXPECT_TRUE(webroot_problem("instances/anwendung/www").isEmpty());
    // Blanks, backslashes and double quotes are legal in a web root, unlike in a host.
    EXPECT_TRUE(webroot_problem("C:\\Web Seiten\\Shop \"neu\"").isEmpty());
    EXPECT_EQ(webroot_problem("www\nfile_server browse"),
              QStringLiteral("Der Webroot-Pfad darf keinen Zeilenumbruch enthalten."));
    EXPECT_FALSE(webroot_problem("www\r").isEmpty());
    // Caddy replaces {$HOME} with an environment variable, so the path served would differ from
    // the one entered.
    EXPECT_FALSE(webroot_problem("/srv/{$HOME}").isEmpty());
}

TEST(CaddyAddressRules, FrontControllerIsAPlainPhpFileName) {
    for (const char* name : {"", "index.php", "app.php", "app_dev.php", "Grüße-1.php"}) {
        EXPECT_TRUE(front_controller_problem(QString::fromUtf8(name)).isEmpty()) << name;
    }
    for (const char* name :
         {"public/index.php", "..\\index.php", "../app.php", "app .php", "app.php\n\troot * /", "app.php}",
          "{$HOME}.php", "\"app.php\"", "'app.php'", "`x`.php", "a\tb.php", "a\x7f.php"}) {
        const QString problem = front_controller_problem(QString::fromUtf8(name));
        EXPECT_TRUE(problem.startsWith("Der Front-Controller '")) << name;
        EXPECT_TRUE(problem.contains("nicht zulässig")) << problem.toStdString();
    }
    // The null character is appended as a QChar because a C string literal would end at it.
    EXPECT_FALSE(front_controller_problem(QStringLiteral("app.php") + QChar(0)).isEmpty());
    // Any other file would be sent out as it is, source included.
    for (const char* name : {"app", "app.phps", "app.PHP", "index.html"}) {
        // The suffix check is case-sensitive, so app.PHP fails like app.phps, with a message of
        // its own.
        EXPECT_EQ(front_controller_problem(QString::fromUtf8(name)),
                  QStringLiteral("Der Front-Controller '%1' muss eine PHP-Datei sein (Endung .php).")
                      .arg(QString::fromUtf8(name)));
    }
}

TEST(CaddyAddressRules, InstanceCheckThrowsTheFirstProblem) {
    Instance inst;
    // Host and web root are both bad here, and the host message has to win. The fields are then
    // corrected one by one, so each later throw comes from the single value still wrong.
    inst.host = "a b";
    inst.webroot = "www\n";
    try {
        check_caddy_site_values(inst);
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith("Die Bind-Adresse 'a b' ist ungültig."));
    }
    inst.host = "127.0.0.1";
    EXPECT_THROW(check_caddy_site_values(inst), AppError);
    inst.webroot = "www";
    EXPECT_NO_THROW(check_caddy_site_values(inst));
    inst.front_controller = "app";
    EXPECT_THROW(check_caddy_site_values(inst), AppError);
}

}  // namespace
