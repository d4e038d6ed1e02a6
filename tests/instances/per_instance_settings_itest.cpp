#include <gtest/gtest.h>

#include "instances/serving_stack.h"
#include "platform/atomic_text_file.h"

namespace {

using PerInstanceSettingsReal = ServingStack;

// An application whose front controller is not index.php, with pretty URLs on: every path that is no file
// must reach its script, which reports what PHP was set to for its instance.
TEST_F(PerInstanceSettingsReal, FrontControllerAndPhpSettingsApplyToTheirInstanceOnly) {
    const QString www = app.path() + "/instances/anwendung/www";
    write_file_atomically(www + "/app.php",
                          "<?php\necho 'app:', $_SERVER['REQUEST_URI'], ':', ini_get('memory_limit');\n");
    const int custom = add_instance(QStringLiteral("Eigen"));
    instances[custom].front_controller = QStringLiteral("app.php");
    instances[custom].php_settings = QStringLiteral("memory_limit = 64M");
    const int plain = add_instance(QStringLiteral("Standard"));
    start_instance(custom);
    start_instance(plain);

    const HttpReply pretty = http_get(url(custom, QStringLiteral("/some/pretty/path")));
    EXPECT_EQ(pretty.status, 200) << pretty.error.toStdString();
    EXPECT_EQ(pretty.body, "app:/some/pretty/path:64M");

    // The other instance keeps php.ini's value, and its front controller is still index.php.
    const HttpReply direct = http_get(url(plain, QStringLiteral("/app.php")));
    EXPECT_EQ(direct.status, 200) << direct.error.toStdString();
    EXPECT_FALSE(direct.body.endsWith(":64M")) << direct.body.toStdString();
    EXPECT_FALSE(http_get(url(plain, QStringLiteral("/some/pretty/path"))).body.startsWith("app:"));
}

}  // namespace
