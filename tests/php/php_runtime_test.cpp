/*
 * Checks the command lines, folders and environments with which PHP is started as a FastCGI
 * worker, as a worker on an inherited descriptor, as a job and as the built-in web server. No PHP
 * process is run: the launch functions return a ServerLaunch, and the tests compare its parts.
 * Much of this is comparison between launches, since workers and jobs share their settings and
 * differ in the last arguments and a few environment values.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include "database/mariadb_platform.h"
#include "php/php_runtime.h"
#include "platform/atomic_text_file.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

namespace {

TEST(PhpRuntime, FastCgiWorkerForm) {
    const AppLayout layout(absolute_path("/srv/app"));
    const ServerLaunch launch = php_fcgi_worker_launch(layout, 19003, layout.LOG_DIR + "/Shop-php.log", {});
    EXPECT_EQ(launch.program, layout.PHP_CGI_EXE);
    // The order matters for the other tests here: the database socket settings, then error_log,
    // then the address to listen on as the last two arguments.
    EXPECT_EQ(launch.arguments,
              php_database_socket_arguments(layout) +
                  QStringList({"-d", "error_log=" + absolute_path("/srv/app/logs/Shop-php.log"), "-b",
                               "127.0.0.1:19003"}));
    EXPECT_EQ(launch.working_dir, layout.PHP_DIR);
    EXPECT_EQ(launch.environment.value("PHPRC"), absolute_path("/srv/app/php/php.ini"));
    EXPECT_EQ(launch.environment.value("PHP_FCGI_MAX_REQUESTS"), QStringLiteral("1000"));
#ifndef Q_OS_WIN
    // Asks for the key itself, because value() gives an empty string whether it is set to nothing
    // or not set.
    EXPECT_TRUE(launch.environment.contains("PHP_INI_SCAN_DIR"));
    EXPECT_TRUE(launch.environment.value("PHP_INI_SCAN_DIR").isEmpty());
#endif
}

#ifndef Q_OS_WIN
TEST(PhpRuntime, WorkersHandMailToTheCatcherOfTheirOwnApplicationFolder) {
    TempAppDir app;
    const QString error_log = app.layout().LOG_DIR + "/Shop-php.log";
    const QStringList socket =
        php_database_socket_arguments(app.layout()) + QStringList({"-d", "error_log=" + error_log});
    // The catcher script doesn't exist yet, so no sendmail_path may appear. Once the file is
    // written below, the same call gets the setting.
    EXPECT_EQ(php_fcgi_worker_launch(app.layout(), 19000, error_log, {}).arguments,
              socket + QStringList({"-b", "127.0.0.1:19000"}));

    write_file_atomically(php_mail_catcher_script(app.layout()), "<?php\n");
    // The program, the script and the mail folder are quoted one by one, so a blank in the
    // application path doesn't split them. With -n the catcher runs without any php.ini.
    const QString sendmail =
        QStringLiteral("sendmail_path= '%1/php/php' -n '%1/php/mail-catcher.php' '%1/logs/mail'")
            .arg(app.path());
    EXPECT_EQ(php_fcgi_worker_launch(app.layout(), 19000, error_log, {}).arguments,
              QStringList({"-d", sendmail}) + socket + QStringList({"-b", "127.0.0.1:19000"}));
    // A worker on a descriptor has no -b, because its listening socket is handed over as standard
    // input, here descriptor 7.
    EXPECT_EQ(php_fcgi_stdin_worker_launch(app.layout(), 7, error_log, {}).arguments,
              QStringList({"-d", sendmail}) + socket);
    EXPECT_EQ(php_fcgi_stdin_worker_launch(app.layout(), 7, error_log, {}).standard_input_descriptor, 7);
}

// The parent of forked workers differs from a worker of its own only in the count it is told to fork.
TEST(PhpRuntime, AParentOfForkedWorkersIsAStdinWorkerToldHowManyToFork) {
    TempAppDir app;
    const QString error_log = app.layout().LOG_DIR + "/Shop-php.log";
    const ServerLaunch own = php_fcgi_stdin_worker_launch(app.layout(), 7, error_log, {});
    const ServerLaunch parent = php_fcgi_stdin_worker_launch(app.layout(), 7, error_log, {}, 8);
    EXPECT_FALSE(own.environment.contains("PHP_FCGI_CHILDREN"));
    EXPECT_EQ(parent.environment.value("PHP_FCGI_CHILDREN"), QStringLiteral("8"));
    // A copy with the one differing key taken out; comparing it with the other map shows that
    // nothing else was added or changed.
    QMap<QString, QString> without_count = parent.environment;
    without_count.remove("PHP_FCGI_CHILDREN");
    EXPECT_EQ(without_count, own.environment);
    EXPECT_EQ(parent.arguments, own.arguments);
    EXPECT_EQ(parent.standard_input_descriptor, 7);
}

TEST(PhpRuntime, InstanceSettingsComeFirstEachAsOneArgumentWhateverTheyHold) {
    TempAppDir app;
    write_file_atomically(php_mail_catcher_script(app.layout()), "<?php\n");
    const QString error_log = app.layout().LOG_DIR + "/Shop-php.log";
    // Blanks, quotes and a would-be option stay inside their one argument; the manager's own settings
    // follow, so the later value of a key that both set is the manager's.
    const QList<PhpIniSetting> settings = {{"memory_limit", "64M"},
                                           {"date.timezone", "\"Europe/Berlin\" -b 0.0.0.0:80"},
                                           {"error_log", "/tmp/anderswo.log"}};
    // The second value looks like it carries a -b option of its own. It is harmless as long as it
    // stays one list element, since no shell splits the arguments.
    const QStringList instance_arguments = {"-d", "memory_limit=64M",
                                            "-d", "date.timezone=\"Europe/Berlin\" -b 0.0.0.0:80",
                                            "-d", "error_log=/tmp/anderswo.log"};
    const QStringList plain = php_fcgi_stdin_worker_launch(app.layout(), 7, error_log, {}).arguments;
    EXPECT_EQ(php_fcgi_stdin_worker_launch(app.layout(), 7, error_log, settings).arguments,
              instance_arguments + plain);
    // The same prefix in front of the other worker form, whose plain arguments end with -b and the
    // address.
    EXPECT_EQ(php_fcgi_worker_launch(app.layout(), 19000, error_log, settings).arguments,
              instance_arguments + php_fcgi_worker_launch(app.layout(), 19000, error_log, {}).arguments);
    // The instance set error_log too, but the manager's value is the last one, and so the one PHP
    // uses.
    EXPECT_EQ(plain.last(), "error_log=" + error_log);
}

TEST(PhpRuntime, WorkersTakeTheManagersDatabaseSocketAsTheDefaultOfEveryMysqlDriver) {
    TempAppDir app;
    const QString socket = mariadb_socket_path(app.layout());
    // Three drivers, three keys, one path: a driver left out would fall back to the socket built
    // into PHP.
    EXPECT_EQ(php_database_socket_arguments(app.layout()),
              QStringList({"-d", "mysqli.default_socket=" + socket, "-d",
                           "pdo_mysql.default_socket=" + socket, "-d", "mysql.default_socket=" + socket}));
}

TEST(PhpRuntime, FolderTheMailSettingCannotCarryLeavesItOut) {
    // The names hold a dollar sign, a single quote, a backslash and a double quote, characters
    // with a meaning of their own in a shell or in an ini value.
    for (const char* name : {"Mails $HOME", "O'Brien", "a\\b", "zitat\""}) {
        TempAppDir parent;
        const AppLayout layout(parent.path() + "/" + name);
        // The script is put in place so that a missing catcher can't be the reason for the empty
        // result.
        write_file_atomically(php_mail_catcher_script(layout), "<?php\n");
        EXPECT_TRUE(php_sendmail_path(layout).isEmpty()) << name;
    }
}
#endif

TEST(PhpRuntime, AJobRunsTheCliInTheWebRootWithEverythingTheWorkersGet) {
    // With the catcher in place, so the mail setting is part of what both get.
    TempAppDir app;
    write_file_atomically(php_mail_catcher_script(app.layout()), "<?php\n");
    const QString error_log = app.layout().LOG_DIR + "/Shop-php.log";
    const QList<PhpIniSetting> settings = {{"memory_limit", "64M"}};
    const QString webroot = app.path() + "/www";
    const ServerLaunch job =
        php_job_launch(app.layout(), webroot + "/bin/cron.php", webroot, error_log, settings);
    const ServerLaunch worker = php_fcgi_worker_launch(app.layout(), 19000, error_log, settings);

    EXPECT_EQ(job.program, app.layout().PHP_EXE);
    EXPECT_EQ(job.arguments, worker.arguments.mid(0, worker.arguments.size() - 2) +
                                 QStringList({"-f", webroot + "/bin/cron.php"}));
#ifndef Q_OS_WIN
    EXPECT_TRUE(job.arguments.contains("sendmail_path=" + php_sendmail_path(app.layout())));
#endif
    // Differs from the workers, which start in the PHP folder.
    EXPECT_EQ(job.working_dir, webroot);
    EXPECT_EQ(job.environment.value("PHPRC"), worker.environment.value("PHPRC"));
    // The request limit concerns FastCGI workers; a job runs one script and ends.
    EXPECT_FALSE(job.environment.contains("PHP_FCGI_MAX_REQUESTS"));
}

TEST(PhpRuntime, BuiltInServerForm) {
    const AppLayout layout(absolute_path("/srv/app"));
    const ServerLaunch launch = php_builtin_server_launch(layout, "127.0.0.1", 8090, layout.PHPMYADMIN_DIR);
    EXPECT_EQ(launch.program, layout.PHP_EXE);
    // The whole list: this form gets neither the database socket settings nor an error_log.
    EXPECT_EQ(launch.arguments,
              QStringList({"-S", "127.0.0.1:8090", "-t", absolute_path("/srv/app/phpmyadmin")}));
    EXPECT_EQ(launch.working_dir, layout.PHP_DIR);
#ifdef Q_OS_WIN
    // On Windows php.exe finds the php.ini beside it, so no variable is needed; elsewhere PHPRC
    // has to point to it.
    EXPECT_TRUE(launch.environment.isEmpty());
#else
    EXPECT_EQ(launch.environment.value("PHPRC"), absolute_path("/srv/app/php/php.ini"));
#endif
}

}  // namespace
