#include <gtest/gtest.h>

#include <QFile>

#include "instances/safe_name.h"
#include "instances/serving_stack.h"
#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "support/test_files.h"

namespace {

using CaddySnippetReal = ServingStack;

// The administrator's directives for one site come from the instance's own file, which every new
// Caddyfile imports and none overwrites; one that Caddy refuses names its instance and leaves the sites
// that run as they are.
TEST_F(CaddySnippetReal, ASnippetTakesEffectAndABrokenOneIsRefusedWhileTheOtherSitesServe) {
    const QByteArray own = "header X-Eigen ja\n@ping path /ping\nrespond @ping \"pong\" 200\n";
    const QString own_file = instance_caddy_snippet_path(app.layout(), QStringLiteral("Eigen"));
    write_file_atomically(own_file, own);
    const int eigen = add_instance(QStringLiteral("Eigen"));
    const int plain = add_instance(QStringLiteral("Standard"));
    start_instance(eigen);
    start_instance(plain);

    const auto serves_with_snippet = [&] {
        const HttpReply ping = http_get(url(eigen, QStringLiteral("/ping")));
        EXPECT_EQ(ping.status, 200) << ping.error.toStdString();
        EXPECT_EQ(ping.body, "pong");
        const HttpReply page = http_get(url(eigen, QStringLiteral("/hallo.txt")));
        EXPECT_EQ(page.status, 200) << page.error.toStdString();
        EXPECT_EQ(page.headers.value("x-eigen"), "ja");
    };
    serves_with_snippet();
    // The other site has none of it.
    EXPECT_FALSE(http_get(url(plain, QStringLiteral("/hallo.txt"))).headers.contains("x-eigen"));
    // Its front controller answers the path instead.
    EXPECT_NE(http_get(url(plain, QStringLiteral("/ping"))).body, "pong");

    const QString broken_file = instance_caddy_snippet_path(app.layout(), QStringLiteral("Kaputt"));
    write_file_atomically(broken_file, "header X-Kaputt ja\nkaputte_direktive eins\n");
    const int broken = add_instance(QStringLiteral("Kaputt"));
    pool->_start_php_cgi_workers(broken, instances[broken]);
    try {
        caddy->ensure_local_caddy_running();
        ADD_FAILURE() << "Caddy took the broken snippet";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral(
                "Caddy lehnt die Caddy-Ergänzung der Instanz „Kaputt“ ab (%1). Caddy übernimmt die "
                "neue Konfiguration nicht; was bisher lief, läuft unverändert weiter.\n\nError: ")
                .arg(QDir::toNativeSeparators(broken_file))))
            << error.message().toStdString();
        EXPECT_TRUE(error.message().contains("kaputte_direktive")) << error.message().toStdString();
        EXPECT_FALSE(error.message().contains("Eigen")) << error.message().toStdString();
    }
    serves_with_snippet();
    EXPECT_EQ(http_get(url(plain, QStringLiteral("/hallo.txt"))).status, 200);
    EXPECT_EQ(http_get(url(broken, QStringLiteral("/hallo.txt"))).status, 0);

    // Once the broken instance is gone again, Caddy follows; both snippet files are as they were.
    pool->_stop_php_cgi_workers(broken);
    caddy->reload_or_stop_local_caddy();
    serves_with_snippet();
    EXPECT_EQ(read_all(own_file), own);
    EXPECT_EQ(read_all(broken_file), "header X-Kaputt ja\nkaputte_direktive eins\n");
    EXPECT_FALSE(QFile::exists(app.layout().CADDY_CONFIG_FILE + "-check"));
}

}  // namespace
