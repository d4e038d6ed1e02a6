/*
 * Pins three functions around folders that a .htaccess closes. denies_everything judges the text
 * of one such file, denied_folder_patterns turns a folder into path patterns, and
 * find_denied_folders walks a web root and returns the closed folders as paths relative to it. The
 * first two are checked on plain strings, the search on a real tree in a temporary folder.
 */
#include "instances/denied_folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/atomic_text_file.h"
#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"

namespace {

TEST(DeniedFolders, OnlyFilesThatDenyEverythingAndNothingElseCount) {
    struct Case {
        const char* text;
        bool denies;
    };
    // One foreign line decides the result: an order line, Options or Satisfy All leaves the denial
    // whole, while Allow from, a Files section or RewriteEngine beside "Deny from all" turns it to
    // false.
    const Case cases[] = {
        {"Deny from all\n", true},
        {"order deny,allow\r\ndeny from all\r\n", true},
        {"# nur intern\nRequire all denied\n", true},
        {"<IfModule mod_authz_core.c>\n    Require all denied\n</IfModule>\n<IfModule !mod_authz_core.c>\n"
         "    Order deny,allow\n    Deny from all\n</IfModule>\n",
         true},
        {"Options -Indexes\nDeny from all\nSatisfy All\n", true},
        {"", false},
        {"Options -Indexes\n", false},
        {"Require all granted\n", false},
        {"Order deny,allow\nDeny from all\nAllow from 127.0.0.1\n", false},
        {"<Files \"*.php\">\nDeny from all\n</Files>\n", false},
        {"Deny from all\nRewriteEngine On\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(denies_everything(QString::fromUtf8(c.text)), c.denies) << c.text;
    }
}

TEST(DeniedFolders, PatternsCoverTheFolderAndWhatIsInIt) {
    EXPECT_EQ(denied_folder_patterns("/data"), QStringList({"/data", "/data/*"}));
    EXPECT_EQ(denied_folder_patterns("/data/"), QStringList({"/data", "/data/*"}));
    EXPECT_EQ(denied_folder_patterns("/"), QStringList({"/*"}));
    // What the file or the matcher would read as more than a character refuses a little more instead.
    EXPECT_EQ(denied_folder_patterns("/a{b}\"c\\d*e[f]%g"),
              QStringList({"/a*b**c*d*e*f**g", "/a*b**c*d*e*f**g/*"}));
    EXPECT_EQ(
        denied_folder_patterns(QString::fromUtf8("/Ordner mit Ümlaut")),
        QStringList({QString::fromUtf8("/Ordner mit Ümlaut"), QString::fromUtf8("/Ordner mit Ümlaut/*")}));
}

TEST(DeniedFolders, TreeIsSearchedWithoutFollowingLinksAndStopsAtADeniedFolder) {
    TempAppDir dir;
    const QString root = dir.path() + "/www";
    write_file_atomically(root + "/index.php", "<?php\n");
    write_file_atomically(root + "/data/.htaccess", "Deny from all\n");
    write_file_atomically(root + "/data/inner/.htaccess", "Require all denied\n");
    write_file_atomically(root + "/app/config/.htaccess", "Require all denied\n");
    write_file_atomically(root + "/public/.htaccess", "RewriteEngine On\n");
    write_file_atomically(dir.path() + "/outside/.htaccess", "Deny from all\n");
#ifndef Q_OS_WIN
    // The link's target holds a denying .htaccess, so a search that followed it would also report
    // "/link".
    ASSERT_TRUE(QFile::link(dir.path() + "/outside", root + "/link"));
#endif

    QStringList found = find_denied_folders(root);
    // Sorted because the order of the search is not pinned. "/data/inner" is missing from the
    // result since the search ends at "/data".
    found.sort();
    EXPECT_EQ(found, QStringList({"/app/config", "/data"}));

    write_file_atomically(root + "/.htaccess", "Deny from all\n");
    EXPECT_EQ(find_denied_folders(root), QStringList({"/"}));
}

}  // namespace
