/*
 * Checks how the managed OPcache block gets into php.ini. The table-driven cases pass ini texts
 * through php_ini_with_opcache_block and compare whole results, then feed each result back in to
 * see that a second run changes nothing. The remaining tests call ensure_opcache_config on a
 * temporary application folder and look at the files it leaves behind, and check how paths are
 * normalized before they are written. Except for the file tests, no disk state is involved in the
 * block comparison.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QDir>
#include <QFile>

#include "php/opcache.h"
#include "support/temp_app_dir.h"

namespace {

const QString DLL = QStringLiteral("/srv/app/php/ext/opcache.so");
const QString CACHE = QStringLiteral("/srv/app/php/opcache");

// Compared byte for byte, so blank lines, order and the German comments all count. The umlauts are
// spelled as their UTF-8 bytes, and the text ends with an empty line after the end tag.
const QByteArray BLOCK =
    "; >>> VELTRANE OPCACHE >>>\n"
    "; Automatisch verwaltet vom Veltrane-Network Anwendungsserver.\n"
    "zend_extension=\"/srv/app/php/ext/opcache.so\"\n"
    "\n"
    "opcache.enable=1\n"
    "opcache.enable_cli=1\n"
    "opcache.memory_consumption=128\n"
    "opcache.interned_strings_buffer=16\n"
    "opcache.max_accelerated_files=20000\n"
    "opcache.max_wasted_percentage=10\n"
    "\n"
    "; \xc3\x84nderungen an PHP-Dateien werden weiterhin automatisch erkannt.\n"
    "opcache.validate_timestamps=1\n"
    "opcache.revalidate_freq=2\n"
    "\n"
    "; Zus\xc3\xa4tzlicher Dateicache f\xc3\xbcr den portablen Windows-Betrieb.\n"
    "opcache.file_cache=\"/srv/app/php/opcache\"\n"
    "opcache.file_cache_only=0\n"
    "opcache.file_cache_consistency_checks=1\n"
    "\n"
    "; Sinnvolle Produktionswerte f\xc3\xbcr normale WebApps.\n"
    "opcache.save_comments=1\n"
    "opcache.enable_file_override=0\n"
    "; <<< VELTRANE OPCACHE <<<\n"
    "\n";

// Follows the original text of a loader line that was commented out. The two leading blanks belong
// to it.
const QByteArray DISABLED = "  ; deaktiviert durch Veltrane, um Doppelladung zu vermeiden";

// Expected files are written with "\n"; on Windows the manager writes CR LF.
QByteArray platform_lines(QByteArray text) {
#ifdef Q_OS_WIN
    // Works on text that holds bare "\n" alone; a "\r\n" already in it would become "\r\r\n".
    text.replace("\n", "\r\n");
#endif
    return text;
}

struct IniCase {
    const char* label;
    QByteArray original;
    // Written without its final line end, because the test adds that itself.
    QByteArray preserved;  // what must stand before the blank line and the block
};

// Readable test names in ctest.
void PrintTo(const IniCase& c, std::ostream* out) {
    *out << c.label;
}

class OpcacheBlockTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(OpcacheBlockTest, RewritesToPreservedLinesAndBlock) {
    const IniCase& c = GetParam();
    // The first "\n" ends the last preserved line and the second makes the blank line before the
    // block. For "a=1" the file therefore reads a=1, an empty line, then the start tag.
    const QByteArray expected = platform_lines(c.preserved + "\n\n" + BLOCK);
    const QByteArray once = php_ini_with_opcache_block(c.original, DLL, CACHE);
    EXPECT_EQ(once, expected) << c.label;
    // The input now holds a block and perhaps disabled loader lines. An unchanged result shows
    // that blocks don't pile up, blank lines don't grow and a disabled line isn't disabled again.
    EXPECT_EQ(php_ini_with_opcache_block(once, DLL, CACHE), once)
        << c.label << ": second run changed the file";
}

// A complete block goes together with the white space after its end tag, while what stands before
// the start tag stays: "x=1 ; >>> ... <<<  \nz=2" becomes "x=1 z=2". A start tag without an end
// tag of its own loses just the rest of its line, which leaves an empty line, so settings below it
// survive. Loader lines get "; " in front of their indentation and the note behind. Plain
// extension= lines, other zend_extension values and lines already commented out are left as they
// are.
INSTANTIATE_TEST_SUITE_P(
    IniTexts, OpcacheBlockTest,
    ::testing::Values(
        IniCase{"no block yet", "[PHP]\nmemory_limit=128M\n", "[PHP]\nmemory_limit=128M"},
        IniCase{"old block in the middle closes up",
                "a=1\n; >>> VELTRANE OPCACHE >>>\nzend_extension=\"old\"\nopcache.enable=0\n"
                "; <<< VELTRANE OPCACHE <<<\n\n\nb=2\n",
                "a=1\nb=2"},
        IniCase{"lower-case tags", "a=1\n; >>> veltrane opcache >>>\nx\n; <<< Veltrane OPcache <<<\nb=2",
                "a=1\nb=2"},
        IniCase{"every block removed",
                "; >>> VELTRANE OPCACHE >>>\n; <<< VELTRANE OPCACHE <<<\na=1\n"
                "; >>> VELTRANE OPCACHE >>>\nq\n; <<< VELTRANE OPCACHE <<<\n",
                "a=1"},
        IniCase{"tags inside a line", "x=1 ; >>> VELTRANE OPCACHE >>> y ; <<< VELTRANE OPCACHE <<<  \nz=2",
                "x=1 z=2"},
        IniCase{"loader line is disabled", "zend_extension=php_opcache.dll\n",
                "; zend_extension=php_opcache.dll" + DISABLED},
        IniCase{"loader with blanks and capitals keeps its indentation",
                "  ZEND_EXTENSION = \"/x/OPcache.so\"",
                "; "
                "  ZEND_EXTENSION = \"/x/OPcache.so\"" +
                    DISABLED},
        IniCase{
            "other loaders and comments stay",
            "zend_extension=xdebug\nextension=opcache\n;zend_extension=opcache\n"
            "; zend_extension=php_opcache.dll  ; deaktiviert durch Veltrane, um Doppelladung zu vermeiden\n"
            "zend_extension_opcache=1",
            "zend_extension=xdebug\nextension=opcache\n;zend_extension=opcache\n"
            "; zend_extension=php_opcache.dll  ; deaktiviert durch Veltrane, um Doppelladung zu vermeiden\n"
            "zend_extension_opcache=1"},
        IniCase{"CR LF and CR line ends are read", "a=1\r\nb=2\rc=3\r\n", "a=1\nb=2\nc=3"},
        IniCase{"trailing white space at the end goes", "a=1\n\n   \n\t\n", "a=1"},
        IniCase{"bytes that are not UTF-8 are kept", "; caf\xe9 \xff\nb=\xc3\xa0",
                "; caf\xe9 \xff\nb=\xc3\xa0"},
        IniCase{"a start tag without end tag keeps the lines after it",
                "a=1\n; >>> VELTRANE OPCACHE >>>\nb=2\nc=3\n", "a=1\n\nb=2\nc=3"},
        IniCase{"a damaged block does not swallow up to the next block",
                "a=1\n; >>> VELTRANE OPCACHE >>> broken\nb=2\n; >>> VELTRANE OPCACHE >>>\nold\n"
                "; <<< VELTRANE OPCACHE <<<\nc=3\n",
                "a=1\n\nb=2\nc=3"}));

TEST(OpcacheConfig, WritesBlockWithResolvedPathsAndCreatesCacheFolder) {
    TempAppDir app;
    const AppLayout& layout = app.layout();
    ASSERT_TRUE(QDir().mkpath(layout.PHP_DIR + "/ext"));
#ifdef Q_OS_WIN
    // A Windows runtime holds the module itself.
    QFile target(layout.PHP_OPCACHE_DLL);
#else
    // The module is a link, as in the runtime; the block names the file it points to.
    QFile target(app.path() + "/real-opcache.so");
#endif
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
#ifndef Q_OS_WIN
    // The link sits where the layout expects the module, while its target lies outside the PHP
    // folder. The two paths differ, so the check below can tell which one was written.
    ASSERT_TRUE(QFile::link(target.fileName(), layout.PHP_OPCACHE_DLL));
#endif
    QFile ini(layout.PHP_INI);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[PHP]\n");
    ini.close();

    EXPECT_TRUE(ensure_opcache_config(layout).ok);

    EXPECT_TRUE(QDir(layout.PHP_OPCACHE_DIR).exists());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(text.contains("zend_extension=\"" + target.fileName() + "\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("opcache.file_cache=\"" + layout.PHP_OPCACHE_DIR + "\"")) << text.toStdString();
    // The original first line has to stay in front, as the block is appended and not put at the
    // top.
    EXPECT_TRUE(text.startsWith("[PHP]")) << text.toStdString();
}

// Without the module, a block would name a file that doesn't exist, and the user's own loader line
// would be disabled for nothing. The call still reports success, since a missing module isn't
// treated as an error.
TEST(OpcacheConfig, MissingModuleLeavesPhpIniUntouchedButCreatesCacheFolder) {
    TempAppDir app;
    const AppLayout& layout = app.layout();
    ASSERT_TRUE(QDir().mkpath(layout.PHP_DIR));
    QFile ini(layout.PHP_INI);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("zend_extension=opcache\n");
    ini.close();

    EXPECT_TRUE(ensure_opcache_config(layout).ok);

    EXPECT_TRUE(QDir(layout.PHP_OPCACHE_DIR).exists());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), QByteArray("zend_extension=opcache\n"));
}

// Not even the PHP folder is set up by this test, yet the cache folder has to exist afterwards.
TEST(OpcacheConfig, MissingPhpIniIsNotCreated) {
    TempAppDir app;
    EXPECT_TRUE(ensure_opcache_config(app.layout()).ok);
    EXPECT_TRUE(QDir(app.layout().PHP_OPCACHE_DIR).exists());
    EXPECT_FALSE(QFile::exists(app.layout().PHP_INI));
}

TEST(OpcacheConfig, NormalizedPathUsesForwardSlashesAndResolvesLinks) {
    TempAppDir app;
    ASSERT_TRUE(QDir().mkpath(app.path() + "/real"));
#ifdef Q_OS_WIN
    // Links there need rights a user lacks; the Windows form is the backslashed one.
    EXPECT_EQ(normalize_php_ini_path(QDir::toNativeSeparators(app.path() + "/x/../real")),
              app.path() + "/real");
#else
    ASSERT_TRUE(QFile::link(app.path() + "/real", app.path() + "/link"));
    // The path goes through the link, back up and through it again; the result has neither the
    // ".." nor the link in it.
    EXPECT_EQ(normalize_php_ini_path(app.path() + "/link/../link"), app.path() + "/real");
#endif
    // A path that doesn't exist can't be resolved through the file system, and must come back as
    // given instead of empty.
    EXPECT_EQ(normalize_php_ini_path(app.path() + "/missing/file.dll"), app.path() + "/missing/file.dll");
    EXPECT_FALSE(normalize_php_ini_path(QDir::currentPath()).contains(u'\\'));
}

}  // namespace
