/*
 * Checks the reader for PHP settings typed as text, one "key = value" to a line. Accepted text
 * comes back as a list of settings that php_settings_text can write out again in a uniform form.
 * Refused text comes back with a German message in problem, which names the line, and is empty
 * when all is well.
 */
#include "php/php_ini_settings.h"

#include <gtest/gtest.h>

#include "support/qstring_printer.h"

namespace {

TEST(PhpIniSettings, ReadsKeyValueLinesAndSkipsBlankOnes) {
    // Covers CR LF, an empty line, a line of blanks and a tab, and blanks around a setting. A line
    // is split at its first "=", so "/tmp/a=b" stays whole, and an empty value is allowed.
    const PhpSettingsReading reading = read_php_settings(
        "memory_limit = 64M\r\n\n  upload_max_filesize=20M  \n\t\ndate.timezone = \"Europe/Berlin\"\n"
        "session.save_path = /tmp/a=b\nauto_prepend_file =\n");
    EXPECT_EQ(reading.problem, QString());
    // Quotes stay part of the value; the reader doesn't strip them.
    EXPECT_EQ(reading.settings, QList<PhpIniSetting>({{"memory_limit", "64M"},
                                                      {"upload_max_filesize", "20M"},
                                                      {"date.timezone", "\"Europe/Berlin\""},
                                                      {"session.save_path", "/tmp/a=b"},
                                                      {"auto_prepend_file", ""}}));
    // Lines are joined without a final line end, and an empty value still leaves the blank after
    // "=".
    EXPECT_EQ(php_settings_text(reading.settings),
              "memory_limit = 64M\nupload_max_filesize = 20M\ndate.timezone = \"Europe/Berlin\"\n"
              "session.save_path = /tmp/a=b\nauto_prepend_file = ");
    EXPECT_TRUE(read_php_settings("").settings.isEmpty());
}

TEST(PhpIniSettings, RefusesLinesThatAreNoSettingNamingTheFirst) {
    struct Case {
        const char* text;
        int line;
        const char* shown;
    };
    for (const Case& c :
         {Case{"memory_limit 64M", 1, "memory_limit 64M"}, Case{"a = 1\n\n; Kommentar", 3, "; Kommentar"},
          Case{"[PHP]\na = 1", 1, "[PHP]"}, Case{"= 64M", 1, "= 64M"},
          Case{"memory limit = 64M", 1, "memory limit = 64M"},
          Case{"-b 0.0.0.0:80 = x", 1, "-b 0.0.0.0:80 = x"},
          Case{"a = 1\r\nextension[] = x", 2, "extension[] = x"},
          Case{"a = 1\nb = 2\nspeicher_grenze\xC3\xBC = 1", 3, "speicher_grenze\xC3\xBC = 1"}}) {
        const PhpSettingsReading reading = read_php_settings(QString::fromUtf8(c.text));
        EXPECT_EQ(reading.problem,
                  QStringLiteral("PHP-Einstellungen, Zeile %1: \"%2\" ist keine Einstellung der Form "
                                 "\"Schlüssel = Wert\". Ein Schlüssel besteht aus Buchstaben, Ziffern, "
                                 "\"_\" und \".\".")
                      .arg(c.line)
                      .arg(QString::fromUtf8(c.shown)))
            << c.text;
    }
}

TEST(PhpIniSettings, RefusesValuesThatWouldStartAnotherSetting) {
    // CR and LF already end the line; every other line break and NUL would do so inside PHP.
    for (const QString& value :
         {QStringLiteral("64M") + QChar(0) + QStringLiteral("x=1"),
          QStringLiteral("64M") + QChar(0x2028) + QStringLiteral("x=1"), QStringLiteral("64M\vx=1"),
          QStringLiteral("64M") + QChar(0x85) + QStringLiteral("x=1")}) {
        const PhpSettingsReading reading = read_php_settings("a = 1\nmemory_limit = " + value);
        EXPECT_EQ(reading.problem,
                  QStringLiteral("PHP-Einstellungen, Zeile 2: Der Wert von \"memory_limit\" "
                                 "darf keinen Zeilenumbruch und kein Nullzeichen enthalten."));
        // Leaves open whether the valid first line is returned, but the refused one must not be.
        EXPECT_TRUE(reading.settings.size() <= 1);
    }
}

}  // namespace
