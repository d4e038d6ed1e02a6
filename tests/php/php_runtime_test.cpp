#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include "php/php_runtime.h"
#include "support/test_files.h"

namespace {

TEST(PhpRuntime, FastCgiWorkerForm) {
    const AppLayout layout(absolute_path("/srv/app"));
    const ServerLaunch launch = php_fcgi_worker_launch(layout, 19003);
    EXPECT_EQ(launch.program, layout.PHP_CGI_EXE);
    EXPECT_EQ(launch.arguments, QStringList({"-b", "127.0.0.1:19003"}));
    EXPECT_EQ(launch.working_dir, layout.PHP_DIR);
    EXPECT_EQ(launch.environment.value("PHPRC"), absolute_path("/srv/app/php/php.ini"));
    EXPECT_EQ(launch.environment.value("PHP_FCGI_MAX_REQUESTS"), QStringLiteral("1000"));
#ifndef Q_OS_WIN
    EXPECT_TRUE(launch.environment.contains("PHP_INI_SCAN_DIR"));
    EXPECT_TRUE(launch.environment.value("PHP_INI_SCAN_DIR").isEmpty());
#endif
}

TEST(PhpRuntime, BuiltInServerForm) {
    const AppLayout layout(absolute_path("/srv/app"));
    const ServerLaunch launch = php_builtin_server_launch(layout, "127.0.0.1", 8090, layout.PHPMYADMIN_DIR);
    EXPECT_EQ(launch.program, layout.PHP_EXE);
    EXPECT_EQ(launch.arguments,
              QStringList({"-S", "127.0.0.1:8090", "-t", absolute_path("/srv/app/phpmyadmin")}));
    EXPECT_EQ(launch.working_dir, layout.PHP_DIR);
#ifdef Q_OS_WIN
    EXPECT_TRUE(launch.environment.isEmpty());
#else
    EXPECT_EQ(launch.environment.value("PHPRC"), absolute_path("/srv/app/php/php.ini"));
#endif
}

}  // namespace
