/*
 * Checks how read_denied_paths turns text with one path per line into a DeniedPathsReading, which
 * holds either the tidied paths with an empty problem or a German message about the first refused
 * line. denied_paths_text goes the other way and joins the paths with line feeds, with none after
 * the last.
 */
#include "instances/denied_paths.h"

#include <gtest/gtest.h>

#include "support/qstring_printer.h"

namespace {

TEST(DeniedPaths, LinesAreTrimmedJoinedAtSlashesAndTakenOnce) {
    // "  /private  " and "/private/" both become "/private" and are kept once, at the place of the
    // first. "//app///daten//" becomes "/app/daten", blank lines and the line with only a tab
    // vanish, and a lone "/" stays.
    const DeniedPathsReading reading = read_denied_paths(
        "  /private  \r\n\n/config/settings.php\n//app///daten//\n/mein ordner/ä\n/private/\n\t\n/\n");
    EXPECT_EQ(reading.problem, QString());
    EXPECT_EQ(reading.paths,
              QStringList({"/private", "/config/settings.php", "/app/daten", "/mein ordner/ä", "/"}));
    EXPECT_EQ(denied_paths_text(reading.paths),
              "/private\n/config/settings.php\n/app/daten\n/mein ordner/ä\n/");
    EXPECT_TRUE(read_denied_paths("").paths.isEmpty());
    // Names that merely hold dots are paths like any other.
    EXPECT_EQ(read_denied_paths("/.env.bak\n/a..b/...").paths, QStringList({"/.env.bak", "/a..b/..."}));
}

// What could end the quoted pattern, stand for a placeholder, or never match the request path.
TEST(DeniedPaths, RefusesTheFirstLineThatCouldChangeTheCaddyfileOrNeverMatch) {
    const QString not_below = QStringLiteral(
        "ist kein gültiger Pfad. Ein Pfad beginnt mit \"/\" und liegt unterhalb des Webroots, etwa "
        "/private.");
    const QString characters = QStringLiteral(
        "ist kein gültiger Pfad. Anführungszeichen, geschweifte Klammern { } und \"\\\" sind nicht zulässig; "
        "Ordner werden mit \"/\" getrennt.");
    const QString steps =
        QStringLiteral("ist kein gültiger Pfad. Die Angaben \".\" und \"..\" sind nicht zulässig.");
    const QString control =
        QStringLiteral("Steuerzeichen und Zeilenumbrüche sind in einem Pfad nicht zulässig.");
    struct Case {
        QString text;
        // Counted from 1.
        int line;
        QString message;
    };
    for (const Case& c : {
             Case{"private", 1, "\"private\" " + not_below},
             Case{"/ok\nC:/web/private", 2, "\"C:/web/private\" " + not_below},
             Case{"/a\"b", 1, "\"/a\"b\" " + characters},
             Case{"/a'b", 1, "\"/a'b\" " + characters},
             Case{"/a`b", 1, "\"/a`b\" " + characters},
             Case{"/x{$HOME}", 1, "\"/x{$HOME}\" " + characters},
             Case{"/a}\n\trespond 200 {", 1, "\"/a}\" " + characters},
             Case{"/web\\private", 1, "\"/web\\private\" " + characters},
             Case{"/../etc/passwd", 1, "\"/../etc/passwd\" " + steps},
             Case{"/a/..", 1, "\"/a/..\" " + steps},
             Case{"/ok\n/\n/./private", 3, "\"/./private\" " + steps},
             Case{QStringLiteral("/a") + QChar(0) + "b", 1, control},
             Case{"/a\tb", 1, control},
             Case{QStringLiteral("/a") + QChar(0x2028) + "} b", 1, control},
             Case{QStringLiteral("/a") + QChar(0x85) + "b", 1, control},
         }) {
        const DeniedPathsReading reading = read_denied_paths(c.text);
        EXPECT_EQ(reading.problem, QStringLiteral("Gesperrte Pfade, Zeile %1: %2").arg(c.line).arg(c.message))
            << c.text.toStdString();
    }
}

}  // namespace
