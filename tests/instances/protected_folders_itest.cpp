/*
 * Each test fills the sample web root of a temporary app directory, adds an instance, starts it
 * through ServingStack and then sends real HTTP requests over loopback. The first draws the
 * denials from files in the web root itself, the second from the instance's denied_paths. Both
 * also ask for neighbours that must still answer 200, because a server that refused everything
 * would pass the 403 checks alone.
 */
#include <gtest/gtest.h>

#include "instances/serving_stack.h"
#include "platform/atomic_text_file.h"

namespace {

using ProtectedFoldersReal = ServingStack;

// What an application keeps from the web and the front server never read itself.
TEST_F(ProtectedFoldersReal, DotfilesAndFoldersThatOnlyDenyAnswer403WhileTheRestIsServed) {
    const QString www = app.path() + "/instances/anwendung/www";
    // Both blocks deny the folder, one in the newer and one in the older Apache syntax, so the
    // denial has to be recognised inside IfModule sections.
    write_file_atomically(www + "/data/.htaccess",
                          "<IfModule mod_authz_core.c>\n  Require all denied\n</IfModule>\n"
                          "<IfModule !mod_authz_core.c>\n  Order deny,allow\n  Deny from all\n</IfModule>\n");
    write_file_atomically(www + "/data/geheim.txt", "geheim");
    write_file_atomically(www + "/data/tief/skript.php", "<?php echo 'läuft';\n");
    // This .htaccess denies nothing, so seite.txt beside it must stay reachable while the
    // .htaccess file itself answers 403.
    write_file_atomically(www + "/oeffentlich/.htaccess", "RewriteEngine On\n");
    write_file_atomically(www + "/oeffentlich/seite.txt", "öffentlich");
    write_file_atomically(www + "/.env", "DB_PASSWORD=x");
    write_file_atomically(www + "/.git/config", "[core]");
    write_file_atomically(www + "/.user.ini", "upload_max_filesize=1G");
    write_file_atomically(www + "/.well-known/security.txt", "Contact: mailto:admin@example.org");
    const int index = add_instance(QStringLiteral("Shop"));
    start_instance(index);

    // The folder /data/tief has no .htaccess of its own and is covered by the one above it.
    for (const char* path : {"/data", "/data/", "/data/geheim.txt", "/DATA/geheim.txt",
                             "/data/tief/skript.php", "/data/../data/geheim.txt", "/.env", "/.git/config",
                             "/.user.ini", "/oeffentlich/.htaccess", "/data/.htaccess"}) {
        // http_get gives status 0 when no HTTP answer came, so a server that is down fails here
        // and does not count as a denial.
        EXPECT_EQ(http_get(url(index, QString::fromLatin1(path))).status, 403) << path;
    }
    EXPECT_EQ(http_get(url(index, "/oeffentlich/seite.txt")).status, 200);
    EXPECT_EQ(http_get(url(index, "/.well-known/security.txt")).status, 200);
    EXPECT_EQ(http_get(url(index, "/hallo.txt")).status, 200);
}

// Paths the administrator names: a folder with everything below it, a single script, and nothing that
// merely begins like them.
TEST_F(ProtectedFoldersReal, AnInstancesDeniedPathsAnswer403WhileTheRestIsServed) {
    const QString www = app.path() + "/instances/anwendung/www";
    write_file_atomically(www + "/private/geheim.txt", "geheim");
    write_file_atomically(www + "/private/tief/skript.php", "<?php echo 'läuft';\n");
    write_file_atomically(www + "/config/settings.php", "<?php echo 'einstellungen';\n");
    write_file_atomically(www + "/config/other.php", "<?php echo 'andere';\n");
    write_file_atomically(www + "/privatexyz.txt", "öffentlich");
    const int index = add_instance(QStringLiteral("Shop"));
    // One path per line, set before the start because the start hands the instance to the pool.
    instances[index].denied_paths = QStringLiteral("/private\n/config/settings.php");
    start_instance(index);

    // These are other spellings of the two entries: %61 is "a", slashes are doubled, case differs.
    // "/config/settings.php/mehr" still names the script, with extra path text behind it.
    for (const char* path :
         {"/private", "/private/", "/private/geheim.txt", "/PRIVATE/geheim.txt", "/private/tief/skript.php",
          "/priv%61te/geheim.txt", "//private/geheim.txt", "/config/settings.php", "/Config/Settings.php",
          "/config/settings.php/mehr", "/config//settings.php"}) {
        const HttpReply reply = http_get(url(index, QString::fromLatin1(path)));
        EXPECT_EQ(reply.status, 403) << path << ": " << reply.body.toStdString();
    }
    for (const auto& [path, body] :
         {std::pair{"/config/other.php", "andere"}, std::pair{"/privatexyz.txt", "öffentlich"}}) {
        const HttpReply reply = http_get(url(index, QString::fromLatin1(path)));
        EXPECT_EQ(reply.status, 200) << path;
        // For other.php the body must be "andere", the script's output; its source text would show
        // that PHP had not run it.
        EXPECT_EQ(reply.body, QByteArray(body)) << path;
    }
}

}  // namespace
